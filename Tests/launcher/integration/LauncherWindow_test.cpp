// The launcher program with its window UI on a private X server: the
// progress window, its close box and the cancel confirmation, driven
// through the real windows.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <set>

#include "ChildProcess.h"
#include "DemoImages.h"
#include "LauncherBundleCopy.h"
#include "ScriptedProgram.h"
#include "TempDir.h"
#include "TestHttpServer.h"
#include "WindowUiTest.h"
#include "XServer.h"

using ::testing::Contains;
using ::testing::HasSubstr;

namespace fs = std::filesystem;

namespace {

// The English texts of the launcher's window and of its cancel confirmation.
constexpr const char* kWindowTitle = "Tessel Dezerudav";
constexpr const char* kConfirmation = "Do you want to cancel the download?";

class LauncherWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* why = windowTestsUnsupported()) GTEST_SKIP() << why;
    if (!XServer::available()) GTEST_SKIP() << "Xvfb and xdotool are installed by scripts/install-deps.sh";
    x = std::make_unique<XServer>(tmp);
    ASSERT_FALSE(x->display().empty()) << "Xvfb did not start";

    // A bundle copy with an identifier of its own, so that launchers of
    // other tests do not count as another instance.
    bundle = copyLauncherBundle(tmp);

    env = scriptedProgramEnvironment(tmp);
    env.insert({{"XDG_DATA_HOME", tmp.makeDir("home/.local/share")},
                {"TSL_SYSTEM_RELEASE", "10.6"},
                {"TSL_UPDATE_BASE_URL", server.url("/builtin/")},
                {"TSL_TOOLS_DIR", TSL_LIBEXEC_DIR},
                {"TSL_MOUNT_ROOT", tmp / "Volumes"},
                {"TSL_CODESIGN_ANCHORS", DemoImages::get().path("certs/anchor.pem")},
                {"TSL_INSTALLER", TSL_LIBEXEC_DIR "/installer-recorder"},
                {"TSL_INSTALLER_RECORD", tmp / "installer.log"},
                {"TSL_URL_TIMEOUT_MS", "20000"}});
    useWindowUi(env, x->display());
    // Pictures for the README, when scripts/screenshots.sh asks for them.
    if (const char* dir = ::getenv("TSL_UI_SCREENSHOT_DIR")) env["TSL_UI_SCREENSHOT_DIR"] = dir;

    server.route("/builtin/TSLVersion.xpd",
                 {.body = "[TSLINST2]\r\n[TSLINST2/mac10.5]\r\nC2_URI=" + server.url("/img/TSLInstaller.dmg") +
                          "\r\nC2_ProtocolVersion=1\r\nC2_ProductVersionMin=2.0\r\n"});
    // Slow enough that a person (or a test) can act while it runs.
    server.route("/img/TSLInstaller.dmg", {.body = DemoImages::get().read("TSLInstaller.dmg"),
                                           .chunkDelay = std::chrono::milliseconds(150),
                                           .chunkSize = 64 * 1024});
  }

  std::unique_ptr<ChildProcess> start() {
    return std::make_unique<ChildProcess>(bundle + "/Contents/MacOS/TSLInstallerLauncher",
                                          std::vector<std::string>{"Execute"}, env, tmp / "out");
  }
  std::vector<std::string> lines(const char* prefix) const { return transcriptLines(tmp, prefix); }
  // How many different percentages the window has shown.
  std::size_t percentagesShown() const {
    auto shown = lines("percentage ");
    return std::set<std::string>(shown.begin(), shown.end()).size();
  }

  TempDir tmp;
  TestHttpServer server;
  std::unique_ptr<XServer> x;
  std::string bundle;
  std::map<std::string, std::string> env;
};

TEST_F(LauncherWindowTest, CloseBoxAsksReturnSaysNoAndYesCancels) {
  auto launcher = start();
  ASSERT_TRUE(x->waitForWindow(kWindowTitle, std::chrono::seconds(20))) << launcher->errors();
  // The window shows a moving percentage.
  ASSERT_TRUE(waitUntil([&] { return percentagesShown() >= 3; }, std::chrono::seconds(20))) << launcher->errors();
  // With pictures asked for (scripts/screenshots.sh), the window is left
  // alone until its picture, part-way through, has been taken.
  if (const char* dir = ::getenv("TSL_UI_SCREENSHOT_DIR")) {
    EXPECT_TRUE(waitUntil([&] { return fs::exists(std::string(dir) + "/progress-window.png"); },
                          std::chrono::seconds(30)));
  }

  // The close box asks; Return answers the keyboard default, "no".
  ASSERT_TRUE(x->close(kWindowTitle));
  auto question = x->waitForWindow(kConfirmation, std::chrono::seconds(10));
  ASSERT_TRUE(question) << launcher->errors();
  ASSERT_TRUE(x->keys(*question, {"Return"}));
  ASSERT_TRUE(waitUntil([&] { return !lines("sheet ").empty(); }, std::chrono::seconds(10)));
  EXPECT_THAT(lines("sheet ")[0], HasSubstr("title=msg_cancel_content_download_conf"));
  EXPECT_THAT(lines("sheet ")[0], HasSubstr("default=msg_no answer=msg_no"));
  EXPECT_THAT(lines("window close-box"), Contains("window close-box closes=no"));
  EXPECT_TRUE(x->shows(kWindowTitle)) << "the close box closed the window";

  // The download goes on.
  std::size_t before = percentagesShown();
  EXPECT_TRUE(waitUntil([&] { return percentagesShown() > before; }, std::chrono::seconds(10)));
  EXPECT_FALSE(launcher->wait(std::chrono::milliseconds(0)).has_value()) << "the launcher ended";

  // Asked again, "yes" (the other button) cancels and the launcher ends.
  ASSERT_TRUE(x->close(kWindowTitle));
  question = x->waitForWindow(kConfirmation, std::chrono::seconds(10));
  ASSERT_TRUE(question) << launcher->errors();
  ASSERT_TRUE(x->keys(*question, {"shift+Tab", "Return"}));
  auto status = launcher->wait(std::chrono::seconds(30));
  ASSERT_TRUE(status.has_value()) << "the launcher still runs";
  EXPECT_EQ(status, 0) << launcher->errors();
  auto sheets = lines("sheet ");
  ASSERT_EQ(sheets.size(), 2u);
  EXPECT_THAT(sheets[1], HasSubstr("answer=msg_yes"));
  EXPECT_EQ(readWholeFile(tmp / "installer.log"), "") << "a cancelled download was installed";
  EXPECT_FALSE(lines("progress 100.00").size()) << "the download was not cancelled";
}

// The window shows the icon the bundle ships under the name it asks for.
TEST_F(LauncherWindowTest, WindowCarriesTheBundlesIcon) {
  const std::string icon = bundle + "/Contents/Resources/TSLDownloader.icns";
  ASSERT_TRUE(fs::exists(icon)) << "the bundle ships no icon";
  auto launcher = start();
  auto window = x->waitForWindow(kWindowTitle, std::chrono::seconds(20));
  ASSERT_TRUE(window) << launcher->errors();
  EXPECT_THAT(lines("window icon="), Contains("window icon=TSLDownloader.icns"));
  EXPECT_TRUE(x->carriesIcon(*window, icon));
  ASSERT_TRUE(x->keys(*window, {"space"}));
  auto question = x->waitForWindow(kConfirmation, std::chrono::seconds(10));
  ASSERT_TRUE(question) << launcher->errors();
  ASSERT_TRUE(x->keys(*question, {"shift+Tab", "Return"}));
  EXPECT_TRUE(launcher->wait(std::chrono::seconds(30)).has_value()) << "the launcher still runs";
}

TEST_F(LauncherWindowTest, CancelButtonAsksTheSameQuestion) {
  auto launcher = start();
  auto window = x->waitForWindow(kWindowTitle, std::chrono::seconds(20));
  ASSERT_TRUE(window) << launcher->errors();
  ASSERT_TRUE(waitUntil([&] { return percentagesShown() >= 2; }, std::chrono::seconds(20)));
  // The Cancel button has the keyboard focus: space presses it.
  ASSERT_TRUE(x->keys(*window, {"space"}));
  auto question = x->waitForWindow(kConfirmation, std::chrono::seconds(10));
  ASSERT_TRUE(question) << launcher->errors();
  EXPECT_THAT(lines("window cancel-pressed"), Contains("window cancel-pressed"));
  ASSERT_TRUE(x->keys(*question, {"shift+Tab", "Return"}));
  auto status = launcher->wait(std::chrono::seconds(30));
  ASSERT_TRUE(status.has_value()) << "the launcher still runs";
  EXPECT_EQ(status, 0) << launcher->errors();
  EXPECT_EQ(readWholeFile(tmp / "installer.log"), "");
}

}  // namespace
