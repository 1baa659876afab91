// The installer program with its window UI on a private X server: the
// preparing pane, its refusal when a later version is installed, and the
// modifier keys that skip its checks, driven through the real windows.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "ChildProcess.h"
#include "DemoImages.h"
#include "ScriptedProgram.h"
#include "TempDir.h"
#include "WindowUiTest.h"
#include "XServer.h"
#include "platform/KeyboardState.h"

using ::testing::HasSubstr;
using ::testing::IsEmpty;

namespace fs = std::filesystem;

namespace {

// The title waitForWindow and close look for to find the installer's main window.
constexpr const char* kWindowTitle = "Installer";
// The English text of the refusal.
constexpr const char* kLaterVersion =
    "A later version of Tessel Dezerudav is already installed on this computer. The installation cannot continue.";

class PreparingWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skips rather than fails when window tests cannot run here or Xvfb and xdotool are absent.
    if (const char* why = windowTestsUnsupported()) GTEST_SKIP() << why;
    if (!XServer::available()) GTEST_SKIP() << "Xvfb and xdotool are installed by scripts/install-deps.sh";
    x = std::make_unique<XServer>(tmp);
    // An empty display name means the private X server did not come up.
    ASSERT_FALSE(x->display().empty()) << "Xvfb did not start";
    env = scriptedProgramEnvironment(tmp);
    env["TSL_DEMO_APP_LOG"] = tmp / "app.log";
    env["TSL_CODESIGN_ANCHORS"] = DemoImages::get().anchors();
    useWindowUi(env, x->display());
    // The screenshot folder is passed on only when the test itself was given one;
    // waitForScreenshot relies on the same variable.
    if (const char* dir = ::getenv("TSL_UI_SCREENSHOT_DIR")) env["TSL_UI_SCREENSHOT_DIR"] = dir;
    package = tmp / "TSLInstaller.pkg";
    fs::copy(DemoImages::get().path("pkg/TSLInstaller.pkg"), package, fs::copy_options::recursive);
  }

  void installApp(const std::string& version) {
    std::string app = env["TSL_APPLICATIONS_PATH"] + "/Tessel Dezerudav.app";
    fs::copy(std::string(TSL_BUNDLE_DIR) + "/Tessel Dezerudav.app", app, fs::copy_options::recursive);
    std::string plist = readWholeFile(app + "/Contents/Info.plist");
    auto key = plist.find("CFBundleShortVersionString");
    auto open = plist.find("<string>", key) + 8;
    plist.replace(open, plist.find("</string>", open) - open, version);
    std::ofstream(app + "/Contents/Info.plist", std::ios::trunc) << plist;
  }
  std::string installedVersion() const {
    std::string plist = readWholeFile(env.at("TSL_APPLICATIONS_PATH") + "/Tessel Dezerudav.app/Contents/Info.plist");
    auto key = plist.find("CFBundleShortVersionString");
    auto open = plist.find("<string>", key) + 8;
    return plist.substr(open, plist.find("</string>", open) - open);
  }
  // Each call launches a new installer on the package copy; the caller owns the process and waits
  // for its exit status.
  std::unique_ptr<ChildProcess> start() {
    return std::make_unique<ChildProcess>(std::string(TSL_LIBEXEC_DIR) + "/installer", std::vector<std::string>{package},
                                          env, tmp / "out");
  }
  std::vector<std::string> lines(const char* prefix) const { return transcriptLines(tmp, prefix); }
  // Waits until the window has shown `count` panes.
  bool panesShown(std::size_t count) {
    // Panes are counted by the "pane " lines in the transcript, with up to 20 s to appear.
    return waitUntil([&] { return lines("pane ").size() >= count; }, std::chrono::seconds(20));
  }
  // Continue, from the keyboard: it is the window's default button.
  bool pressContinue(const std::string& window) { return x->keys(window, {"Return"}); }
  // Continue, clicked with the mouse (near the window's lower right corner).
  bool clickContinue(const std::string& window) {
    // --shell prints lines such as "WIDTH=640"; substr(6) and substr(7) skip the "WIDTH=" and
    // "HEIGHT=" prefixes.
    auto geometry = x->xdotool({"getwindowgeometry", "--shell", window});
    if (!geometry) return false;
    std::istringstream in(*geometry);
    int width = 0, height = 0;
    for (std::string line; std::getline(in, line);) {
      if (line.starts_with("WIDTH=")) width = std::stoi(line.substr(6));
      if (line.starts_with("HEIGHT=")) height = std::stoi(line.substr(7));
    }
    // Windows below 100 × 60 are refused so that the offset stays inside. A 640 × 480 window is
    // clicked at (590, 454), relative to the window because of --window.
    if (width < 100 || height < 60) return false;
    return x->xdotool({"mousemove", "--window", window, std::to_string(width - 50), std::to_string(height - 26),
                       "click", "1"})
        .has_value();
  }

  // With pictures asked for (scripts/screenshots.sh), the window is not
  // changed before its picture has been taken.
  void waitForScreenshot(const std::string& name) {
    // Waits up to 10 s for the picture, and only when pictures were asked for.
    if (const char* dir = ::getenv("TSL_UI_SCREENSHOT_DIR")) {
      EXPECT_TRUE(waitUntil([&] { return fs::exists(std::string(dir) + "/" + name); }, std::chrono::seconds(10)));
    }
  }

  TempDir tmp;
  std::unique_ptr<XServer> x;
  std::map<std::string, std::string> env;
  std::string package;
};

TEST_F(PreparingWindowTest, LaterVersionInstalledShowsTheRefusalOnThePane) {
  installApp("3.0.0.0");
  auto installer = start();
  auto window = x->waitForWindow(kWindowTitle, std::chrono::seconds(20));
  ASSERT_TRUE(window) << installer->errors();
  ASSERT_TRUE(panesShown(1)) << installer->errors();
  ASSERT_TRUE(pressContinue(*window));
  ASSERT_TRUE(panesShown(2)) << installer->errors();
  // The preparing pane, with its description.
  EXPECT_THAT(lines("pane ")[1], HasSubstr("descriptionField_=\"Tessel Dezerudav will now be installed"));

  // The second Continue, on the preparing pane, raises the refusal, which is found by its English
  // text as a window title.
  ASSERT_TRUE(pressContinue(*window));
  auto refusal = x->waitForWindow(kLaterVersion, std::chrono::seconds(20));
  ASSERT_TRUE(refusal) << installer->errors();
  // Return dismisses the refusal; the third "pane " line then records the pane shown again.
  ASSERT_TRUE(x->keys(*refusal, {"Return"}));
  ASSERT_TRUE(panesShown(3)) << installer->errors();
  auto sheets = lines("sheet ");
  ASSERT_EQ(sheets.size(), 1u);
  EXPECT_THAT(sheets[0], HasSubstr("title=msg_application_update_later_ver"));
  // Still on the preparing pane, and nothing installed.
  auto panes = lines("pane ");
  EXPECT_EQ(panes[2], panes[1]);
  EXPECT_EQ(installedVersion(), "3.0.0.0");

  // The close box quits.
  ASSERT_TRUE(x->close(kWindowTitle));
  // Closing the main window is logged as a "press quit" line and ends the installer with status 3.
  EXPECT_EQ(installer->wait(std::chrono::seconds(20)), 3) << installer->errors();
  EXPECT_THAT(lines("press quit"), testing::SizeIs(1));
}

TEST_F(PreparingWindowTest, CommandOptionControlHeldAtContinueSkipsTheChecks) {
  installApp("3.0.0.0");
  auto installer = start();
  auto window = x->waitForWindow(kWindowTitle, std::chrono::seconds(20));
  ASSERT_TRUE(window) << installer->errors();
  ASSERT_TRUE(panesShown(1)) << installer->errors();
  ASSERT_TRUE(pressContinue(*window));
  ASSERT_TRUE(panesShown(2)) << installer->errors();

  {
    // The keys stay held until `held` is killed at the end of this block.
    auto held = x->hold({"super", "alt", "ctrl"});
    // Clicked once the server holds the keys.
    ASSERT_TRUE(waitUntil([&] { return platform::x11ModifierKeys(x->display()) == 0x1900u; },
                          std::chrono::seconds(10)))
        << held->errors();
    ASSERT_TRUE(clickContinue(*window));
    // The keys are released only once the second press is logged, so that press carries the
    // modifiers.
    ASSERT_TRUE(waitUntil([&] { return lines("press ").size() >= 2; }, std::chrono::seconds(20)));
    held->kill();
    held->wait(std::chrono::seconds(10));
  }
  auto presses = lines("press ");
  // presses[1] is the Continue on the preparing pane.
  EXPECT_EQ(presses[1], "press continue modifiers=0x1900");
  // No refusal: the payload is installed and the next pane follows.
  ASSERT_TRUE(panesShown(3)) << installer->errors();
  EXPECT_THAT(lines("sheet "), IsEmpty());
  EXPECT_EQ(installedVersion(), "2.5.0.0");
  ASSERT_TRUE(x->close(kWindowTitle));
  EXPECT_EQ(installer->wait(std::chrono::seconds(20)), 0) << installer->errors();
}

TEST_F(PreparingWindowTest, FirstInstallationGoesOnToTheFolderSettings) {
  auto installer = start();
  auto window = x->waitForWindow(kWindowTitle, std::chrono::seconds(20));
  ASSERT_TRUE(window) << installer->errors();
  // With no application installed, two Continues pass the first pane and the preparing pane with
  // no refusal.
  for (std::size_t pane = 1; pane <= 2; ++pane) {
    ASSERT_TRUE(panesShown(pane)) << installer->errors();
    ASSERT_TRUE(pressContinue(*window));
  }
  ASSERT_TRUE(panesShown(3)) << installer->errors();
  EXPECT_EQ(installedVersion(), "2.5.0.0");
  // The folder settings: each label with its folder, and the button.
  std::string settings = lines("pane ")[2];
  // Each label is checked by name and each setting by a quoted value, with the folder-choosing
  // button last.
  for (const char* field : {"labelPhoto_=", "settingPhoto_=\"" , "labelVideo_=", "settingVideo_=\"",
                            "labelMusic_=", "settingMusic_=\"", "labelApplication_=", "settingApplication_=\"",
                            "buttonSelectFolder_="}) {
    EXPECT_THAT(settings, HasSubstr(field));
  }
  // The third pane stays unchanged until its picture exists.
  waitForScreenshot("installer-pane-3.png");
  ASSERT_TRUE(pressContinue(*window));
  ASSERT_TRUE(panesShown(4)) << installer->errors();
  // presses[2] is the Continue from the folder settings.
  EXPECT_THAT(lines("press ")[2], HasSubstr("press continue"));
  ASSERT_TRUE(x->close(kWindowTitle));
  EXPECT_EQ(installer->wait(std::chrono::seconds(20)), 0) << installer->errors();
}

}  // namespace
