// The launcher program itself, from its built bundle, against a local
// update server, answering its dialogs through the scripted UI.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "ChildProcess.h"
#include "TempDir.h"
#include "TestHttpServer.h"

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

namespace fs = std::filesystem;

namespace {

const std::string kVersionFile =
    "[TSLINST2]\r\n"
    "[TSLINST2/mac10.5]\r\n"
    "C2_URI=http://127.0.0.1/img/TSLInstaller.dmg\r\n"
    "C2_ProtocolVersion=1\r\n"
    "C2_ProductVersionMin=2.0\r\n";

class LauncherProgramTest : public ::testing::Test {
 protected:
  LauncherProgramTest() {
    // A copy of the bundle with an identifier of its own, so that launchers
    // of tests running side by side do not count as each other's instance.
    bundle = tmp / "bin/TSLInstallerLauncher.app";
    fs::create_directories(tmp / "bin");
    fs::copy(std::string(TSL_BUNDLE_DIR) + "/TSLInstallerLauncher.app", bundle, fs::copy_options::recursive);
    std::string plist = readWholeFile(bundle + "/Contents/Info.plist");
    identifier = "jp.co.orvo.TesselDezerudav.InstallerLauncher.test" + std::to_string(getpid()) + "." +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name();
    const std::string builtId = "jp.co.orvo.TesselDezerudav.InstallerLauncher";
    auto at = plist.find(builtId);
    if (at == std::string::npos) throw std::runtime_error("the built bundle has another identifier");
    plist.replace(at, builtId.size(), identifier);
    tmp.writeFile("bin/TSLInstallerLauncher.app/Contents/Info.plist", plist);

    env = {{"HOME", tmp / "home"},
           {"XDG_DATA_HOME", tmp.makeDir("home/.local/share")},
           {"TMPDIR", tmp.makeDir("tmp")},
           {"PATH", "/usr/bin:/bin"},
           {"LANG", "C"},
           {"TSL_UI", "scripted"},
           {"TSL_UI_SCRIPT", tmp / "script"},
           {"TSL_UI_TRANSCRIPT", tmp / "transcript"},
           {"TSL_APPLICATIONS_PATH", tmp.makeDir("apps")},
           {"TSL_SYSTEM_RELEASE", "10.6"},
           {"TSL_UPDATE_BASE_URL", server.url("/builtin/")}};
    tmp.writeFile("script", "");
    tmp.makeDir("out");
  }

  void writeSettings(const std::string& content) {
    tmp.writeFile("home/.local/share/Orvo Corporation/Tessel Dezerudav/{9C050A39-A96B-4f3f-B880-41DD07C43F6B}.tsls",
                  content);
  }

  std::unique_ptr<ChildProcess> start(const std::vector<std::string>& args, const std::string& script = "") {
    if (!script.empty()) tmp.writeFile("script", script);
    return std::make_unique<ChildProcess>(bundle + "/Contents/MacOS/TSLInstallerLauncher", args, env, tmp / "out");
  }

  std::vector<std::string> dialogs() const {
    std::vector<std::string> out;
    std::istringstream lines(readWholeFile(tmp / "transcript"));
    for (std::string line; std::getline(lines, line);) {
      if (line.starts_with("alert ") || line.starts_with("sheet ")) out.push_back(line);
    }
    return out;
  }

  TempDir tmp;
  TestHttpServer server;
  std::string bundle;
  std::string identifier;
  std::map<std::string, std::string> env;
};

TEST_F(LauncherProgramTest, InstallFetchesFromTheSettingsAddressAndReachesTheDownloadStage) {
  writeSettings("# written by the application\r\nUpdate=" + server.url("/tsl/module/mac") + "\r\n");
  server.route("/tsl/module/mac/TSLVersion.xpd", {.body = kVersionFile});
  auto p = start({"Execute"});
  ASSERT_EQ(p->wait(std::chrono::seconds(20)), 0) << p->errors();
  EXPECT_THAT(p->errors(), HasSubstr("download stage is not built yet; http://127.0.0.1/img/TSLInstaller.dmg"));
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/tsl/module/mac/TSLVersion.xpd");
  EXPECT_EQ(requests[0].header("User-Agent"), "TesselDezerudavM/1.0");
  EXPECT_THAT(dialogs(), IsEmpty());
}

TEST_F(LauncherProgramTest, MissingSettingsUseTheBuiltInAddress) {
  server.route("/builtin/TSLVersion.xpd", {.body = kVersionFile});
  auto p = start({"Execute"});
  ASSERT_EQ(p->wait(std::chrono::seconds(20)), 0) << p->errors();
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].target, "/builtin/TSLVersion.xpd");
}

TEST_F(LauncherProgramTest, SilentCheckAgainstDeadServerEndsWithoutDialog) {
  env["TSL_UPDATE_BASE_URL"] = "http://127.0.0.1:" + std::to_string(TestHttpServer::refusedPort()) + "/";
  auto p = start({"/ProtocolVersionOfQUEN=3", "/ProtocolVersionOfTSL=3"});
  ASSERT_EQ(p->wait(std::chrono::seconds(20)), 0) << p->errors();
  EXPECT_THAT(dialogs(), IsEmpty());
  EXPECT_THAT(p->errors(), Not(HasSubstr("download stage")));
}

TEST_F(LauncherProgramTest, ServerErrorShowsRetryDialogAndRetryChecksAgain) {
  server.route("/builtin/TSLVersion.xpd", {.status = 404});
  auto p = start({"Execute"},
                 "answer msg_error_connect_server msg_retry_vb\n"
                 "answer msg_error_connect_server msg_mac_cancel\n"
                 "answer msg_cancel_content_download_conf msg_yes\n");
  ASSERT_EQ(p->wait(std::chrono::seconds(20)), 0) << p->errors();
  auto d = dialogs();
  ASSERT_EQ(d.size(), 3u);
  EXPECT_THAT(d[0], HasSubstr("title=msg_error_connect_server"));
  EXPECT_THAT(d[2], HasSubstr("title=msg_cancel_content_download_conf"));
  EXPECT_THAT(d[2], HasSubstr("default=msg_no answer=msg_yes"));
  EXPECT_EQ(server.requests().size(), 2u);
}

TEST_F(LauncherProgramTest, SecondInstanceEndsAtOnce) {
  server.route("/builtin/TSLVersion.xpd", {.neverAnswer = true});
  auto first = start({"Execute"});
  ASSERT_TRUE(server.waitForRequests(1, std::chrono::seconds(10)));
  auto second = start({"Execute"});
  EXPECT_EQ(second->wait(std::chrono::seconds(10)), 0) << second->errors();
  EXPECT_EQ(first->wait(std::chrono::milliseconds(0)), std::nullopt);  // still waiting for its answer
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(LauncherProgramTest, WithoutArgumentsTheCopyInTheTemporaryFolderDoesTheWork) {
  server.route("/builtin/TSLVersion.xpd", {.body = kVersionFile});
  auto p = start({});
  ASSERT_EQ(p->wait(std::chrono::seconds(20)), 0) << p->errors();
  // The copy runs detached; it makes the request.
  ASSERT_TRUE(server.waitForRequests(1, std::chrono::seconds(20)));
  EXPECT_TRUE(fs::exists(env["TMPDIR"] + "/TSLInstallerLauncher.app/Contents/MacOS/TSLInstallerLauncher"));
  // Let the copy finish before the folder goes.
  for (int i = 0; i < 200 && fs::exists("/proc/self"); ++i) {
    bool running = false;
    for (const auto& entry : fs::directory_iterator("/proc")) {
      std::error_code ec;
      auto exe = fs::read_symlink(entry.path() / "exe", ec);
      if (!ec && exe.string().starts_with(env["TMPDIR"])) running = true;
    }
    if (!running) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace
