// The real post-install plug-in, loaded by the installer program from the
// demo package, finishing a first installation of the demo application.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "DemoImages.h"
#include "ScriptedProgram.h"
#include "TempDir.h"

namespace fs = std::filesystem;
using ::testing::HasSubstr;

namespace {

// Runs the installer program on a copy of the demo package with a scripted UI and checks the
// outcome of a first installation. The application must start once with the reconstructDatabase
// argument, one autostart entry must exist, the installer mutex file must be gone and the settings
// pane must have been shown.
TEST(PostInstallInInstallerTest, FirstInstallationStartsTheApplicationToBuildItsLibrary) {
  TempDir tmp;
  auto env = scriptedProgramEnvironment(tmp);
  env["TSL_DEMO_APP_LOG"] = tmp / "app.log";
  // Keeps each started application process alive, so processesRunningFrom can still see it after
  // the installer exits.
  env["TSL_DEMO_APP_LINGER"] = "120";
  env["TSL_CODESIGN_ANCHORS"] = DemoImages::get().anchors();
  env["TSL_AUTOSTART_DIR"] = tmp.makeDir("autostart");
  // Autostart entries and the mutex file go to folders inside the temp folder.
  env["TSL_INSTALLER_MUTEX_DIR"] = tmp.makeDir("mutex");
  std::string package = tmp / "TSLInstaller.pkg";
  fs::copy(DemoImages::get().path("pkg/TSLInstaller.pkg"), package, fs::copy_options::recursive);
  // Fails early if the copied package lacks the post-install plug-in.
  ASSERT_TRUE(fs::exists(package + "/Contents/Plugins/PostInstallSection.bundle"));

  // Each press continue answers one pane.
  tmp.writeFile("script", "press continue\npress continue\npress continue\npress continue\npress continue\n");
  ChildProcess installer(std::string(TSL_LIBEXEC_DIR) + "/installer", {package}, env, tmp / "out");
  auto status = installer.wait(std::chrono::seconds(60));
  ASSERT_EQ(status, 0) << installer.errors();

  // Every start the installer made had begun running its program when the
  // installer ended, and each one lingers: what runs now is every start.
  std::vector<pid_t> started = processesRunningFrom(env["TSL_APPLICATIONS_PATH"] + "/Tessel Dezerudav.app/");
  EXPECT_EQ(started.size(), 1u);
  // Each start logs before it lingers; the log is read once all are in it.
  std::string log;
  // Polls up to 1000 times at 10 ms intervals, about 10 seconds in all, until the log has a line
  // for each running start.
  for (int i = 0; i < 1000; ++i) {
    log = readWholeFile(tmp / "app.log");
    if (std::count(log.begin(), log.end(), '\n') >= static_cast<long>(started.size())) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_THAT(log, HasSubstr("args=reconstructDatabase\n"));
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
  // SIGTERM ends the lingering processes.
  for (pid_t pid : started) ::kill(pid, SIGTERM);

  int entries = 0;
  for (const auto& e : fs::directory_iterator(env["TSL_AUTOSTART_DIR"])) {
    ++entries;
    // Each autostart entry must refer to the application bundle.
    EXPECT_THAT(readWholeFile(e.path().string()), HasSubstr("Tessel Dezerudav.app"));
  }
  EXPECT_EQ(entries, 1);
  // The mutex file is gone once the installer has ended.
  EXPECT_FALSE(fs::exists(env["TSL_INSTALLER_MUTEX_DIR"] + "/TSL_5E19DF74-5852-4652-8EF3-F1292401B8B6"));
  // labelDescription_ belongs to the settings pane that a first installation shows.
  EXPECT_THAT(transcriptLines(tmp, "pane "), testing::Contains(HasSubstr("labelDescription_=")));
}

// A copy of the application already in place makes this an update: the launch pane is shown and
// the application starts with no arguments.
TEST(PostInstallInInstallerTest, UpdateStartsTheApplicationWithoutArguments) {
  TempDir tmp;
  auto env = scriptedProgramEnvironment(tmp);
  env["TSL_DEMO_APP_LOG"] = tmp / "app.log";
  env["TSL_CODESIGN_ANCHORS"] = DemoImages::get().anchors();
  env["TSL_INSTALLER_MUTEX_DIR"] = tmp.makeDir("mutex");
  // An earlier version is installed: this is an update.
  std::string installed = env["TSL_APPLICATIONS_PATH"] + "/Tessel Dezerudav.app";
  fs::copy(std::string(TSL_BUNDLE_DIR) + "/Tessel Dezerudav.app", installed, fs::copy_options::recursive);
  std::string package = tmp / "TSLInstaller.pkg";
  fs::copy(DemoImages::get().path("pkg/TSLInstaller.pkg"), package, fs::copy_options::recursive);

  tmp.writeFile("script", "press continue\npress continue\npress continue\npress continue\n");
  ChildProcess installer(std::string(TSL_LIBEXEC_DIR) + "/installer", {package}, env, tmp / "out");
  ASSERT_EQ(installer.wait(std::chrono::seconds(60)), 0) << installer.errors();
  // Waits up to about 10 seconds for the first complete log line.
  for (int i = 0; i < 1000 && readWholeFile(tmp / "app.log").find('\n') == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_THAT(readWholeFile(tmp / "app.log"), HasSubstr("args=\n"));
  // descriptionField_ belongs to the launch pane.
  EXPECT_THAT(transcriptLines(tmp, "pane "), testing::Contains(HasSubstr("descriptionField_=")));
  int entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(env["TSL_AUTOSTART_DIR"])) ++entries;
  EXPECT_EQ(entries, 1);
}

}  // namespace
