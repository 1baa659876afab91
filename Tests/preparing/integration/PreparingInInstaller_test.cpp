// The real preparing plug-in, loaded by the installer program from the demo
// package, against an installed (and maybe running) demo application.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "ChildProcess.h"
#include "DemoImages.h"
#include "ScriptedProgram.h"
#include "TempDir.h"

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

namespace fs = std::filesystem;

namespace {

// Each test has its own TempDir and environment, with the demo application's log and the
// code-signing anchors added. It works on a fresh copy of the demo package, so spoiling and
// re-signing the payload never touch the shared image.
class PreparingInInstallerTest : public ::testing::Test {
 protected:
  PreparingInInstallerTest() {
    env = scriptedProgramEnvironment(tmp);
    env["TSL_DEMO_APP_LOG"] = tmp / "app.log";
    env["TSL_CODESIGN_ANCHORS"] = DemoImages::get().anchors();
    package = tmp / "TSLInstaller.pkg";
    // The recursive copy lets a test alter this package alone.
    fs::copy(DemoImages::get().path("pkg/TSLInstaller.pkg"), package, fs::copy_options::recursive);
  }

  // The demo application with `version`, installed as if by an earlier run.
  std::string installApp(const std::string& version) {
    // The application goes into the environment's applications path, where installedVersion later
    // reads what the installer left.
    std::string app = env["TSL_APPLICATIONS_PATH"] + "/Tessel Dezerudav.app";
    fs::copy(std::string(TSL_BUNDLE_DIR) + "/Tessel Dezerudav.app", app, fs::copy_options::recursive);
    std::string plist = readWholeFile(app + "/Contents/Info.plist");
    auto key = plist.find("CFBundleShortVersionString");
    auto open = plist.find("<string>", key) + 8;
    plist.replace(open, plist.find("</string>", open) - open, version);
    // The temporary stream is flushed and closed at the end of the statement, before the installer
    // runs.
    std::ofstream(app + "/Contents/Info.plist", std::ios::trunc) << plist;
    return app;
  }
  std::string installedVersion() const {
    std::string plist = readWholeFile(env.at("TSL_APPLICATIONS_PATH") + "/Tessel Dezerudav.app/Contents/Info.plist");
    auto key = plist.find("CFBundleShortVersionString");
    // Without the version key, the answer is "" rather than a substring taken from a bad offset.
    if (key == std::string::npos) return "";
    auto open = plist.find("<string>", key) + 8;
    return plist.substr(open, plist.find("</string>", open) - open);
  }
  // The script is written to tmp before the installer starts, so its first line is already there.
  // stderr is kept in `errors` for failure messages, and `status` stays empty if wait(limit)
  // reports none.
  std::optional<int> runInstaller(const std::string& script, std::chrono::seconds limit = std::chrono::seconds(60)) {
    tmp.writeFile("script", script);
    ChildProcess installer(std::string(TSL_LIBEXEC_DIR) + "/installer", {package}, env, tmp / "out");
    auto status = installer.wait(limit);
    errors = installer.errors();
    return status;
  }
  std::vector<std::string> transcript(const char* prefix) const { return transcriptLines(tmp, prefix); }

  TempDir tmp;
  std::map<std::string, std::string> env;
  std::string package;
  std::string errors;
};

TEST_F(PreparingInInstallerTest, OlderVersionInstalledGoesOnAndInstallsThePayload) {
  installApp("1.2.0.0");
  // Three Continues: past the first pane, past the preparing pane with nothing refused, and on to
  // completion.
  auto status = runInstaller("press continue\npress continue\npress continue\n");
  ASSERT_EQ(status, 0) << errors;
  EXPECT_EQ(installedVersion(), "2.5.0.0");
  auto panes = transcript("pane ");
  // panes[1] is the second pane shown, the preparing pane.
  ASSERT_GE(panes.size(), 2u);
  EXPECT_THAT(panes[1], HasSubstr("descriptionField_="));
  EXPECT_THAT(transcript("sheet "), IsEmpty());
}

TEST_F(PreparingInInstallerTest, LaterVersionInstalledKeepsThePaneWithTheAlert) {
  installApp("3.0.0.0");
  // Quitting from the kept pane ends the installer with status 3.
  auto status = runInstaller("press continue\npress continue\npress quit\n");
  EXPECT_EQ(status, 3) << errors;
  auto sheets = transcript("sheet ");
  ASSERT_EQ(sheets.size(), 1u);
  EXPECT_THAT(sheets[0], HasSubstr("title=msg_application_update_later_ver"));
  EXPECT_EQ(installedVersion(), "3.0.0.0");
  // The refusal kept the installer on the preparing pane.
  auto panes = transcript("pane ");
  // Three pane lines with the last two equal: the refused Continue showed the preparing pane
  // again.
  ASSERT_EQ(panes.size(), 3u);
  EXPECT_EQ(panes[1], panes[2]);
}

TEST_F(PreparingInInstallerTest, CommandOptionControlSkipsTheChecks) {
  installApp("3.0.0.0");
  // The modifiers ride only on the second press, the one on the preparing pane.
  auto status = runInstaller("press continue\npress continue command,option,control\npress continue\n");
  ASSERT_EQ(status, 0) << errors;
  EXPECT_THAT(transcript("sheet "), IsEmpty());
  EXPECT_EQ(installedVersion(), "2.5.0.0");
}

TEST_F(PreparingInInstallerTest, RunningApplicationBlocksUntilItHasQuit) {
  std::string app = installApp("2.5.0.0");
  // TSL_DEMO_APP_LINGER keeps the application running. The loop below waits up to 500 × 10 ms = 5
  // s for its log, so it is running before the installer checks.
  auto running = std::make_unique<ChildProcess>(app + "/Contents/MacOS/TesselDezerudav", std::vector<std::string>{},
                                                std::map<std::string, std::string>{{"TSL_DEMO_APP_LINGER", "60"},
                                                                                   {"TSL_DEMO_APP_LOG", tmp / "app.log"}},
                                                tmp / "out");
  for (int i = 0; i < 500 && readWholeFile(tmp / "app.log").empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // When the refusal has shown, the test quits the application; the user
  // then presses Continue again.
  std::thread user([&] {
    // Polls up to 3000 × 10 ms = 30 s for the refusal sheet. It then kills and reaps the
    // application and only then writes the file that the script's await line waits for.
    for (int i = 0; i < 3000 && transcript("sheet ").empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    running->kill();
    running->wait(std::chrono::seconds(10));
    std::ofstream(tmp / "quit") << "quit";
  });
  // The thread is joined before any assertion, because its lambda holds `running` and `tmp` by
  // reference.
  auto status = runInstaller("press continue\npress continue\nawait " + tmp / "quit" + "\npress continue\npress continue\n");
  user.join();
  ASSERT_EQ(status, 0) << errors;
  auto sheets = transcript("sheet ");
  ASSERT_EQ(sheets.size(), 1u);
  EXPECT_THAT(sheets[0], HasSubstr("title=msg_error_install_quit_tsl"));
  EXPECT_THAT(transcript("await "), Contains(HasSubstr(" ok")));
  // The executable still exists after the second round of Continues, so the installation went
  // through once the application had quit.
  EXPECT_TRUE(fs::exists(env["TSL_APPLICATIONS_PATH"] + "/Tessel Dezerudav.app/Contents/MacOS/TesselDezerudav"));
}

// `name` becomes the test's suffix; `spoil` damages the archive at the path it is given.
struct BadPayloadCase {
  const char* name;
  std::function<void(const std::string& archive)> spoil;
};

class PreparingBadPayloadTest : public PreparingInInstallerTest,
                                public ::testing::WithParamInterface<BadPayloadCase> {};

TEST_P(PreparingBadPayloadTest, EndsWithAClearErrorAndInstallsNothing) {
  installApp("1.2.0.0");
  GetParam().spoil(package + "/Contents/Archive.pax.gz");
  // A payload broken by its maker: signed as it is, refused when installed.
  DemoImages::get().sign(package);
  auto status = runInstaller("press continue\npress continue\npress continue\n");
  EXPECT_EQ(status, 1) << errors;
  EXPECT_THAT(transcript("alert "), Contains(HasSubstr("title=installer_payload_error")));
  EXPECT_EQ(installedVersion(), "1.2.0.0");
  // Only the preinstalled application may remain in the applications folder; any other entry is
  // reported by its path.
  for (const auto& e : fs::directory_iterator(env["TSL_APPLICATIONS_PATH"])) {
    EXPECT_EQ(e.path().filename(), "Tessel Dezerudav.app") << "left behind: " << e.path();
  }
}

// The archive is removed, halved (1000 bytes become 500) or replaced by four bytes of text. The
// name generator gives tests such as
// Preparing/PreparingBadPayloadTest.EndsWithAClearErrorAndInstallsNothing/Missing.
INSTANTIATE_TEST_SUITE_P(
    Preparing, PreparingBadPayloadTest,
    ::testing::Values(BadPayloadCase{"Missing", [](const std::string& a) { fs::remove(a); }},
                      BadPayloadCase{"Truncated",
                                     [](const std::string& a) { fs::resize_file(a, fs::file_size(a) / 2); }},
                      BadPayloadCase{"NotAnArchive",
                                     [](const std::string& a) { std::ofstream(a, std::ios::trunc) << "junk"; }}),
    [](const auto& info) { return info.param.name; });

}  // namespace
