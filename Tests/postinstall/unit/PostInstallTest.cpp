/*
 * Unit tests of the post-install plug-in on a FakeInstallerHost, which supplies the environment,
 * standard folders, preferences, installed applications, processes, login items and notifications.
 * The TSLAppUtility helpers are checked first: home path settings, the installer mutex file and
 * its semaphore, login items and launching. Then PostInstallSection is tested: loading through
 * shouldLoad takes the installer mutex and picks the settings pane for a first installation or the
 * launch pane for an update. Entering the pane removes the mutex file, and leaving it or the
 * will-terminate notification starts the application and adds the login item, once in all.
 */
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "DBSettingPane.h"
#include "FakeInstallerHost.h"
#include "LaunchAppPane.h"
#include "PlantedFile.h"
#include "PostInstallConstants.h"
#include "PostInstallSection.h"
#include "TSLAppUtility.h"
#include "installer/InstallerTypes.h"

namespace {

using namespace postinstall;
using Kind = platform::StandardFolders::Kind;
using PaneCall = FakeInstallerHost::PaneCall;
namespace fs = std::filesystem;

// Localized texts for the section bundle; the tests look for these values in titles, fields and
// buttons.
constexpr const char* kTexts = R"("msg_database_settings" = "DB!";
"msg_start_tsl" = "Start!";
"msg_database_settings_info" = "info";
"msg_create_database_change_folders_guide" = "guide";
"msg_photo" = "Photo!";
"msg_store_video" = "Video!";
"msg_music" = "Music!";
"msg_applications_backup_files" = "Apps!";
"msg_change_folder" = "Change!";
"msg_start_tsl_info" = "StartInfo!";
)";

// A process keeps its hold on an installer mutex until it ends, and the
// mutex is known by the file's inode. A later test file that reused the
// inode would be the same, held, mutex: every mutex file made stays linked
// here until the program ends so that its inode is never reused.
void keepMutexInode(const FakeInstallerHost& h) {
  // Static, so the links last until the program ends; count gives each link its own name.
  static TempDir keeper;
  static int count = 0;
  // value() throws if the host has no mutex folder, so every host passed here sets
  // kInstallerMutexDir first.
  std::string file = h.env.get(platform::env::kInstallerMutexDir).value() + "/" + kInstallerMutexName;
  // Only a file that exists is linked, so calls that made no file are harmless.
  if (fs::exists(file)) fs::create_hard_link(file, keeper / std::to_string(++count));
}

// shouldLoad as the installer calls it, which takes the installer mutex.
bool loadSection(PostInstallSection& s, const FakeInstallerHost& h) {
  // shouldLoad runs first because the mutex file exists only once it has taken the mutex.
  bool result = s.shouldLoad();
  keepMutexInode(h);
  return result;
}

// The three keys that, when held at load, force a first installation.
constexpr unsigned kCommandOptionControl = installer::kCommandKey | installer::kOptionKey | installer::kControlKey;

// A host whose installer mutex lives in a temporary folder, with standard
// folders for all four kinds and, optionally, the application installed.
class PostInstall : public testing::Test {
 protected:
  PostInstall() {
    // Every mutex of this fixture lives in its own temp folder.
    host.env.set(platform::env::kInstallerMutexDir, host.tmp.makeDir("mutex"));
    host.folders.set(Kind::Pictures, "/home/u/Pictures");
    host.folders.set(Kind::Movies, "/home/u/Videos");
    host.folders.set(Kind::Music, "/home/u/Music");
    host.folders.set(Kind::Documents, "/home/u/Documents");
  }

  std::string mutexFile() const { return host.tmp / "mutex" + "/" + kInstallerMutexName; }

  // Makes an installed application: a bundle with the application identifier, an Info.plist naming
  // TD as its executable, the executable itself, and a registration with the host's installed
  // applications so that lookups by identifier find it.
  std::string install() {
    std::string app = host.makeBundle("Applications/TD.app", kApplicationIdentifier, "2.0.0.0");
    host.tmp.writeFile("Applications/TD.app/Contents/Info.plist",
                       std::string(R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
<key>CFBundleIdentifier</key><string>)") + kApplicationIdentifier +
                           "</string>\n<key>CFBundleExecutable</key><string>TD</string>\n</dict></plist>\n");
    host.tmp.writeFile("Applications/TD.app/Contents/MacOS/TD", "#!/bin/sh\n");
    host.apps.add(kApplicationIdentifier, app);
    return app;
  }
  std::string executable() const { return host.tmp / "Applications/TD.app/Contents/MacOS/TD"; }

  // The section on a bundle with all texts, loaded as the installer does.
  void load(unsigned modifiers = 0) {
    std::string path = host.makeBundle("PostInstallSection.bundle", kPluginIdentifier, "2.5.0.0", {{"en", kTexts}});
    auto bundle = platform::Bundle::open(path);
    ASSERT_TRUE(bundle);
    section = std::make_unique<PostInstallSection>(host, std::move(*bundle));
    // Set before loading because shouldLoad reads the held keys.
    host.modifiers = modifiers;
    ASSERT_TRUE(loadSection(*section, host));
  }
  void quit() { host.notifications.post(installer::kWillTerminateNotification, nullptr); }

  // Throws rather than returning nothing, so a misspelt field name fails the test.
  static const installer::TextField& field(const InstallerPane& pane, const std::string& name) {
    for (const auto& f : pane.view().textFields()) {
      if (f->name() == name) return *f;
    }
    throw std::runtime_error("no field " + name);
  }
  std::vector<platform::FakeProcesses::Call> spawns() const { return host.processes.spawnCalls(); }

  FakeInstallerHost host;
  std::unique_ptr<PostInstallSection> section;
};

// --- TSLAppUtility ---------------------------------------------------------

TEST_F(PostInstall, HomePathsPreferStoredValuesAndSuffixOnlyTheDefault) {
  // With nothing stored, each path is its standard folder, and a subfolder is appended to the
  // Documents folder for the application's path.
  auto settings = TSLAppUtility::getHomePathSettings(host.services());
  ASSERT_TRUE(settings);
  EXPECT_EQ(*settings, (std::map<std::string, std::string>{
                           {kPhotoHomePathKey, "/home/u/Pictures"},
                           {kVideoHomePathKey, "/home/u/Videos"},
                           {kMusicHomePathKey, "/home/u/Music"},
                           {kApplicationHomePathKey, "/home/u/Documents/Quen Media"}}));
  // Missing folders are made.
  ASSERT_EQ(host.folders.calls().size(), 4u);
  for (const auto& call : host.folders.calls()) EXPECT_TRUE(call.create);

  // Stored values win and are used as they are; the subfolder is appended only to the Documents
  // default.
  host.preferences.setValue(kPhotoHomePathKey, std::string("/data/photos"), kApplicationIdentifier);
  host.preferences.setValue(kApplicationHomePathKey, std::string("/data/apps"), kApplicationIdentifier);
  settings = TSLAppUtility::getHomePathSettings(host.services());
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->at(kPhotoHomePathKey), "/data/photos");
  EXPECT_EQ(settings->at(kApplicationHomePathKey), "/data/apps");
  EXPECT_EQ(settings->at(kMusicHomePathKey), "/home/u/Music");
  // Two synchronizations of the application's preferences happen over the two calls.
  EXPECT_EQ(host.preferences.synchronizeCount(kApplicationIdentifier), 2);
}

TEST_F(PostInstall, HomePathsStopAtTheFirstMissingFolder) {
  struct Case {
    Kind missing;
    std::vector<std::string> present;
  };
  // Folders are asked for in the order Pictures, Movies, Music, Documents. The keys of the folders
  // before the missing one are returned, and none after it.
  const Case cases[] = {
      {Kind::Pictures, {}},
      {Kind::Movies, {kPhotoHomePathKey}},
      {Kind::Music, {kPhotoHomePathKey, kVideoHomePathKey}},
      {Kind::Documents, {kPhotoHomePathKey, kVideoHomePathKey, kMusicHomePathKey}},
  };
  for (const auto& c : cases) {
    // A fresh host per case, with no folder set for the missing kind.
    FakeInstallerHost h;
    for (Kind k : {Kind::Pictures, Kind::Movies, Kind::Music, Kind::Documents}) {
      if (k != c.missing) h.folders.set(k, "/f");
    }
    auto settings = TSLAppUtility::getHomePathSettings(h.services());
    ASSERT_TRUE(settings);
    std::vector<std::string> keys;
    for (const auto& [key, value] : *settings) keys.push_back(key);
    EXPECT_THAT(keys, testing::UnorderedElementsAreArray(c.present)) << static_cast<int>(c.missing);
  }
}

TEST_F(PostInstall, MutexFileIsMadeAndRemovedAndRemovingWithoutItDoesNothing) {
  // Removing when no mutex file exists does nothing.
  TSLAppUtility::destoryMutex(host.services());
  EXPECT_FALSE(fs::exists(mutexFile()));
  TSLAppUtility::createMutex(host.services());
  // The file's inode stays linked so that a later file cannot reuse it.
  keepMutexInode(host);
  EXPECT_TRUE(fs::exists(mutexFile()));
  TSLAppUtility::destoryMutex(host.services());
  EXPECT_FALSE(fs::exists(mutexFile()));
  // Removing a second time is harmless.
  TSLAppUtility::destoryMutex(host.services());
  EXPECT_FALSE(fs::exists(mutexFile()));
}

// What another user of a shared folder like /var/tmp may leave at the
// mutex file's path. Links and the FIFO are made by this process itself, so
// that the kernel's protection of links and FIFOs in sticky folders
// (fs.protected_symlinks, fs.protected_fifos) has no say in the outcome.
TEST(InstallerMutexFile, OnlyAFileOfThisUserOrRootIsTakenAndNothingIsMadeThroughALink) {
  using namespace std::chrono_literals;
  // taken says whether createMutex ends up holding a semaphore set for the planted path; only an
  // absent path or this user's own file may be taken.
  const struct {
    const char* label;
    Planted planted;
    bool taken;
  } cases[] = {
      {"nothing there", Planted::Nothing, true},
      {"a file of this user's", Planted::OwnFile, true},
      {"a link to a path where nothing is", Planted::LinkToNothing, false},
      {"a link to an existing file", Planted::LinkToFile, false},
      {"a FIFO", Planted::Fifo, false},
      {"a file of the user nobody's", Planted::OtherUsersFile, false},
  };
  // ftok returns -1 when the file cannot be reached, which maps to no key.
  auto keyOf = [](const std::string& file) -> std::optional<key_t> {
    key_t key = ::ftok(file.c_str(), '1');
    return key == static_cast<key_t>(-1) ? std::nullopt : std::optional<key_t>(key);
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    if (c.planted == Planted::OtherUsersFile && ::geteuid() != 0) continue;  // only root can act as nobody
    // Shared with the thread below, which may outlive a failed case.
    auto h = std::make_shared<FakeInstallerHost>();
    // A folder like /var/tmp: sticky, writable by all, reachable by nobody.
    ASSERT_EQ(::chmod(h->tmp.path().c_str(), 0755), 0);
    const std::string shared = h->tmp.makeDir("shared");
    // 01777 makes the folder sticky and writable by everyone.
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    h->env.set(platform::env::kInstallerMutexDir, shared);
    const std::string path = shared + "/" + kInstallerMutexName;
    const std::string elsewhere = h->tmp / "elsewhere";

    // plant reports a failure as a non-empty string.
    ASSERT_EQ(plant(c.planted, path, elsewhere), "");
    struct stat before {};
    ::stat(elsewhere.c_str(), &before);

    // The mutex would be keyed by whatever the path leads to (ftok follows
    // links); a key some set already uses would make the outcome unclear.
    std::vector<key_t> keys;
    for (const std::string& file : {path, elsewhere}) {
      if (auto key = keyOf(file)) keys.push_back(*key);
    }
    for (key_t key : keys) {
      if (::semget(key, 1, 0) >= 0) GTEST_SKIP() << "a semaphore set already uses the key of " << c.label;
    }

    // createMutex runs on a thread and signals through a promise, so a hang shows up as a timeout
    // rather than blocking the test.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    std::thread worker([h, done] {
      TSLAppUtility::createMutex(h->services());
      done->set_value();
    });
    bool returned = finished.wait_for(10s) == std::future_status::ready;
    EXPECT_TRUE(returned) << "createMutex hung";
    if (!returned) {
      // Stuck opening the FIFO: a writer lets it go, so later tests can run.
      int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (writer >= 0) ::close(writer);
    }
    // A second 10-second wait gives the released call time to return before choosing between join
    // and detach.
    if (returned || finished.wait_for(10s) == std::future_status::ready) {
      worker.join();
    } else {
      worker.detach();  // still stuck: left with the host it uses
    }

    // A file made where a link pointed counts too.
    for (const std::string& file : {path, elsewhere}) {
      auto key = keyOf(file);
      if (key && std::find(keys.begin(), keys.end(), *key) == keys.end()) keys.push_back(*key);
    }
    // taken means a set exists for one of the keys and its single semaphore reads 0.
    bool taken = std::any_of(keys.begin(), keys.end(), [](key_t key) {
      int id = ::semget(key, 1, 0);
      return id >= 0 && ::semctl(id, 0, GETVAL) == 0;
    });
    EXPECT_EQ(taken, c.taken);

    expectPlantedUntouched(c.planted, path, elsewhere, before);
    // The sets were unused before: any there now is this test's, and
    // removing it ends this process's hold.
    for (key_t key : keys) {
      int id = ::semget(key, 1, 0);
      if (id >= 0) ::semctl(id, 0, IPC_RMID);
    }
  }
}

// Without the application installed, nothing is added. After install each call adds the bundle
// path; a refusal by the host returns false but the attempt is still recorded, hence two entries.
TEST_F(PostInstall, LoginItemIsTheApplicationAndRefusalIsReported) {
  EXPECT_FALSE(TSLAppUtility::addToGlobalLoginItems(host.services()));  // not installed
  EXPECT_TRUE(host.loginItems.added().empty());
  std::string app = install();
  EXPECT_TRUE(TSLAppUtility::addToGlobalLoginItems(host.services()));
  host.loginItems.setResult(false);
  EXPECT_FALSE(TSLAppUtility::addToGlobalLoginItems(host.services()));
  EXPECT_THAT(host.loginItems.added(), testing::ElementsAre(app, app));
}

// When not installed there is no launch and no spawn. When installed, nullopt spawns the
// executable with no arguments and a vector passes its arguments; a failed spawn returns false but
// is still recorded.
TEST_F(PostInstall, LaunchPassesTheArgumentsOrNone) {
  EXPECT_FALSE(TSLAppUtility::alreadyInstalled(host.services()));
  EXPECT_FALSE(TSLAppUtility::launchApplicationWithArguments(host.services(), std::nullopt));
  EXPECT_TRUE(spawns().empty());
  install();
  EXPECT_TRUE(TSLAppUtility::alreadyInstalled(host.services()));
  EXPECT_TRUE(TSLAppUtility::launchApplicationWithArguments(host.services(), std::nullopt));
  EXPECT_TRUE(TSLAppUtility::launchApplicationWithArguments(host.services(), std::vector<std::string>{"a", "b"}));
  host.processes.setSpawnResult(false);
  EXPECT_FALSE(TSLAppUtility::launchApplicationWithArguments(host.services(), std::nullopt));
  using Call = platform::FakeProcesses::Call;
  EXPECT_THAT(spawns(), testing::ElementsAre(Call{executable(), {}}, Call{executable(), {"a", "b"}},
                                             Call{executable(), {}}));
}

// --- Section and panes -----------------------------------------------------

TEST_F(PostInstall, FirstInstallationLeavingStartsWithTheChosenArgument) {
  struct Case {
    bool button;
    const char* argument;
  };
  // Without a click, leaving the pane starts the application with kReconstructDatabaseArgument;
  // after a click on buttonSelectFolder_ it starts with kShowSettingsArgument.
  for (const Case c : {Case{false, kReconstructDatabaseArgument}, Case{true, kShowSettingsArgument}}) {
    FakeInstallerHost h;
    // Each case has its own host and mutex folder.
    h.env.set(platform::env::kInstallerMutexDir, h.tmp.makeDir("mutex"));
    std::string path = h.makeBundle("P.bundle", kPluginIdentifier, "2.5.0.0", {{"en", kTexts}});
    PostInstallSection s(h, *platform::Bundle::open(path));
    ASSERT_TRUE(loadSection(s, h));
    // Loading has taken the mutex, so its file exists.
    EXPECT_TRUE(fs::exists(h.tmp / "mutex" + "/" + kInstallerMutexName));
    auto* pane = dynamic_cast<DBSettingPane*>(s.firstPane());
    ASSERT_NE(pane, nullptr);
    EXPECT_EQ(s.title(), "DB!");
    EXPECT_EQ(pane->title(), "DB!");
    // Installed by the installation that ran meanwhile.
    h.apps.add(kApplicationIdentifier, h.makeBundle("TD.app", kApplicationIdentifier, "2.5.0.0"));
    h.tmp.writeFile("TD.app/Contents/Info.plist",
                    std::string("<plist version=\"1.0\"><dict><key>CFBundleIdentifier</key><string>") +
                        kApplicationIdentifier + "</string><key>CFBundleExecutable</key><string>TD</string></dict></plist>");
    h.tmp.writeFile("TD.app/Contents/MacOS/TD", "");

    // Entering the settings pane removes the mutex file and disables Previous.
    pane->willEnterPane(InstallerDirectionForward);
    EXPECT_FALSE(fs::exists(h.tmp / "mutex" + "/" + kInstallerMutexName));
    const PaneCall previousOff{PaneCall::SetPreviousEnabled, pane, false};
    EXPECT_THAT(h.paneCalls, testing::ElementsAre(previousOff));
    if (c.button) {
      ASSERT_NE(pane->view().button("buttonSelectFolder_"), nullptr);
      pane->view().button("buttonSelectFolder_")->performClick();
      // The button click asks the host to go to the next pane.
      EXPECT_THAT(h.paneCalls, testing::ElementsAre(previousOff, PaneCall{PaneCall::GotoNext, pane, true}));
    }
    // Leaving forward makes the one start, with the case's argument, and adds the application to
    // the login items.
    pane->willExitPane(InstallerDirectionForward);
    ASSERT_EQ(h.processes.spawnCalls().size(), 1u) << c.argument;
    EXPECT_THAT(h.processes.spawnCalls()[0].args, testing::ElementsAre(c.argument));
    EXPECT_THAT(h.loginItems.added(), testing::ElementsAre(h.tmp / "TD.app"));
    // Quitting afterwards starts nothing more.
    h.notifications.post(installer::kWillTerminateNotification, nullptr);
    EXPECT_EQ(h.processes.spawnCalls().size(), 1u);
    EXPECT_EQ(h.loginItems.added().size(), 1u);
  }
}

TEST_F(PostInstall, EnteringTheSettingsPaneFillsItsTexts) {
  host.preferences.setValue(kVideoHomePathKey, std::string("/data/videos"), kApplicationIdentifier);
  load();
  InstallerPane* pane = section->firstPane();
  pane->willEnterPane(InstallerDirectionForward);
  // The description joins the two texts with a blank line.
  EXPECT_EQ(field(*pane, "labelDescription_").stringValue(), "info\n\nguide");
  // The stored video path is shown; the other settings are the defaults taken from the fixture's
  // folders.
  const std::map<std::string, std::string> expected = {
      {"labelPhoto_", "Photo!"},       {"settingPhoto_", "/home/u/Pictures"},
      {"labelVideo_", "Video!"},       {"settingVideo_", "/data/videos"},
      {"labelMusic_", "Music!"},       {"settingMusic_", "/home/u/Music"},
      {"labelApplication_", "Apps!"},  {"settingApplication_", "/home/u/Documents/Quen Media"}};
  for (const auto& [name, value] : expected) EXPECT_EQ(field(*pane, name).stringValue(), value) << name;
  EXPECT_EQ(pane->view().button("buttonSelectFolder_")->title(), "Change!");
  EXPECT_THAT(host.paneCalls, testing::ElementsAre(PaneCall{PaneCall::SetPreviousEnabled, pane, false}));
}

TEST_F(PostInstall, UpdateShowsTheLaunchPaneAndStartsWithoutArguments) {
  install();
  // The application is installed before loading, so this is an update and the launch pane is
  // chosen.
  load();
  auto* pane = dynamic_cast<LaunchAppPane*>(section->firstPane());
  ASSERT_NE(pane, nullptr);
  EXPECT_EQ(section->title(), "Start!");
  EXPECT_EQ(pane->title(), "Start!");
  pane->willEnterPane(InstallerDirectionForward);
  EXPECT_EQ(field(*pane, "descriptionField_").stringValue(), "StartInfo!");
  EXPECT_THAT(host.paneCalls, testing::ElementsAre(PaneCall{PaneCall::SetPreviousEnabled, pane, false}));
  // Entering the launch pane also removes the mutex file.
  EXPECT_FALSE(fs::exists(mutexFile()));
  pane->willExitPane(InstallerDirectionForward);
  EXPECT_THAT(spawns(), testing::ElementsAre(platform::FakeProcesses::Call{executable(), {}}));
  EXPECT_EQ(host.loginItems.added().size(), 1u);
}

TEST_F(PostInstall, CommandOptionControlAtLoadForcesAFirstInstallation) {
  install();
  // With or without shift, the three keys pick the settings pane even though the application is
  // installed.
  for (unsigned modifiers : {kCommandOptionControl, kCommandOptionControl | installer::kShiftKey}) {
    load(modifiers);
    EXPECT_NE(dynamic_cast<DBSettingPane*>(section->firstPane()), nullptr) << modifiers;
    EXPECT_EQ(section->title(), "DB!");
    // The section is dropped and its mutex file removed before the next load, so each load starts
    // from the same state.
    section.reset();
    TSLAppUtility::destoryMutex(host.services());
  }
  // Two of the three are not enough.
  load(installer::kCommandKey | installer::kOptionKey);
  EXPECT_NE(dynamic_cast<LaunchAppPane*>(section->firstPane()), nullptr);
}

TEST_F(PostInstall, QuittingStartsTheApplicationOnceEither) {
  struct Case {
    bool update;
    bool leaveFirst;
  };
  // Covers each pairing of first installation or update with leaving the pane or not.
  for (const Case c : {Case{false, false}, Case{false, true}, Case{true, false}, Case{true, true}}) {
    FakeInstallerHost h;
    h.env.set(platform::env::kInstallerMutexDir, h.tmp.makeDir("mutex"));
    std::string mutex = h.tmp / "mutex" + "/" + kInstallerMutexName;
    std::string app = h.makeBundle("TD.app", kApplicationIdentifier, "2.0.0.0");
    h.tmp.writeFile("TD.app/Contents/Info.plist",
                    std::string("<plist version=\"1.0\"><dict><key>CFBundleIdentifier</key><string>") +
                        kApplicationIdentifier + "</string><key>CFBundleExecutable</key><string>TD</string></dict></plist>");
    h.tmp.writeFile("TD.app/Contents/MacOS/TD", "");
    if (c.update) h.apps.add(kApplicationIdentifier, app);
    PostInstallSection s(h, *platform::Bundle::open(h.makeBundle("P.bundle", kPluginIdentifier, "2.5.0.0",
                                                                 {{"en", kTexts}})));
    ASSERT_TRUE(loadSection(s, h));
    // Registered after loading, so the first-installation cases also find something to start.
    h.apps.add(kApplicationIdentifier, app);
    InstallerPane* pane = s.firstPane();
    pane->willEnterPane(InstallerDirectionForward);
    pane->willEnterPane(InstallerDirectionForward);  // entered again: still one start
    if (c.leaveFirst) pane->willExitPane(InstallerDirectionForward);
    // A mutex file is put back so the check below shows that quitting removes it.
    h.tmp.writeFile("mutex/" + std::string(kInstallerMutexName), "");
    h.notifications.post(installer::kWillTerminateNotification, nullptr);
    // Entering twice, leaving and quitting together start the application only once.
    EXPECT_EQ(h.processes.spawnCalls().size(), 1u) << c.update << c.leaveFirst;
    EXPECT_EQ(h.loginItems.added().size(), 1u);
    EXPECT_FALSE(fs::exists(mutex)) << "the section removes the mutex file on quitting";
  }
}

}  // namespace
