/*
 * Exercises the Utility functions for mounting, unmounting, copying, package verification and
 * starting apps, with real processes and the built tools in TSL_LIBEXEC_DIR, all inside a
 * temporary folder. The fixture builds one Services object in which only the environment and the
 * process runner are real; the run loop, URL loader, UI and the other services are fakes that are
 * passed along but never scripted. Each test calls one Utility function directly with `services`,
 * then checks the files it left behind: the mount root, a copied tree, or a record file written by
 * a small shell-script bundle.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <filesystem>
#include <functional>
#include <thread>

#include "ChildProcess.h"
#include "FakeAppLookup.h"
#include "FakeApplication.h"
#include "FakeLoginItems.h"
#include "FakePreferences.h"
#include "FakeStandardFolders.h"
#include "FakeRunLoop.h"
#include "FakeSystemInfo.h"
#include "FakeUrlLoader.h"
#include "FakeWorkspace.h"
#include "TempDir.h"
#include "Utility.h"
#include "platform/ScriptedUi.h"
#include "platform/Services.h"

namespace fs = std::filesystem;

namespace {

// Utility with real processes and the real tools, in temporary folders.
class UtilityTest : public ::testing::Test {
 protected:
  // PATH is limited to the system folders, TMPDIR is a fresh folder, and the tools folder points
  // at the built tools. The Volumes folder named as the mount root is not made here; the last part
  // of MountRootOthersCouldChangeIsRefused expects mount to make it itself, with owner-only
  // permissions.
  static platform::Environment makeEnv(const TempDir& tmp) {
    return platform::Environment({{"PATH", "/usr/bin:/bin"},
                                  {"TMPDIR", tmp.makeDir("tmp")},
                                  {platform::env::kToolsDir, TSL_LIBEXEC_DIR},
                                  {platform::env::kMountRoot, tmp / "Volumes"}});
  }
  // A small bundle whose executable records its arguments into `record`.
  std::string makeBundle(const std::string& name, const std::string& record) {
    // Only the parts the launch needs are laid out: an Info.plist naming the executable "run" with
    // the identifier "test.<name>", and the script itself.
    std::string root = tmp.makeDir(name + ".app/Contents/MacOS");
    tmp.writeFile(name + ".app/Contents/Info.plist",
                  "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleExecutable</key><string>run"
                  "</string><key>CFBundleIdentifier</key><string>test." + name + "</string></dict></plist>");
    // The script writes its arguments to "<record>.part" and then renames it, so a test that polls
    // for `record` never reads a half-written file.
    std::string exe = tmp.writeFile(name + ".app/Contents/MacOS/run", "#!/bin/sh\necho \"$@\" > '" + record + ".part' && mv '" + record + ".part' '" + record + "'\n");
    // owner_all makes the script executable for this user and gives group and others nothing.
    fs::permissions(exe, fs::perms::owner_all);
    return tmp / (name + ".app");
  }

  // Members are built in declaration order: `env` needs `tmp`, the loader, UI and application need
  // `loop`, and `services` must come last because it holds references to everything above it.
  TempDir tmp;
  platform::Environment env = makeEnv(tmp);
  platform::FakeRunLoop loop;
  platform::NotificationCenter notifications;
  platform::FakeUrlLoader loader{loop};
  platform::ScriptedUi ui{loop, "", ""};
  // The real process runner, made from `env`, so hdiutil, cp and codesign really run.
  std::unique_ptr<platform::Processes> processes = platform::makeProcesses(env);
  platform::FakeAppLookup apps;
  platform::FakeSystemInfo system;
  platform::FakeApplication app{loop};
  platform::FakePreferences preferences;
  platform::FakeWorkspace workspace;
  platform::FakeStandardFolders folders;
  platform::FakeLoginItems loginItems;
  platform::Services services{env, loop, notifications, loader, ui, *processes, apps, system, app, preferences, workspace,
                              folders, loginItems};
};

// The first image is 8192 'j' bytes that no tool accepts as a disk image, the second does not
// exist; both must fail without leaving a folder behind.
TEST_F(UtilityTest, FailingAttachLeavesNoDirectoryUnderTheMountRoot) {
  for (const std::string& image : {tmp.writeFile("junk.dmg", std::string(8192, 'j')), tmp / "missing.dmg"}) {
    SCOPED_TRACE(image);
    EXPECT_EQ(Utility::mount(services, image), std::nullopt);
    EXPECT_TRUE(fs::is_empty(env.mountRoot()));
  }
}

TEST_F(UtilityTest, MountAndUnmountARealImage) {
  // This becomes the package layout inside the image, so the mounted copy can be checked byte for
  // byte.
  tmp.writeFile("src/TSLInstaller.pkg/Contents/Archive.pax.gz", "payload");
  ChildProcess create(std::string(TSL_LIBEXEC_DIR) + "/hdiutil",
                      {"create", "-srcfolder", tmp / "src", "-format", "ISO", tmp / "image.dmg"}, {}, tmp.path());
  ASSERT_EQ(create.wait(std::chrono::seconds(30)), 0) << create.errors();
  auto mountPoint = Utility::mount(services, tmp / "image.dmg");
  ASSERT_TRUE(mountPoint);
  // Mount points go under the mount root as "TSLInstaller_" plus six letters or digits.
  EXPECT_THAT(*mountPoint, ::testing::MatchesRegex(".*/Volumes/TSLInstaller_[A-Za-z0-9]{6}"));
  EXPECT_EQ(readWholeFile(*mountPoint + "/TSLInstaller.pkg/Contents/Archive.pax.gz"), "payload");
  // After unmount, both the mount point and anything under the mount root must be gone.
  Utility::unmount(services, *mountPoint);
  EXPECT_FALSE(fs::exists(*mountPoint));
  EXPECT_TRUE(fs::is_empty(env.mountRoot()));
}

// A mount root that another user owns, or that others may write to, would
// let them swap the image's contents between the attach and the copy.
TEST_F(UtilityTest, MountRootOthersCouldChangeIsRefused) {
  tmp.writeFile("src/TSLInstaller.pkg/Contents/Archive.pax.gz", "payload");
  ChildProcess create(std::string(TSL_LIBEXEC_DIR) + "/hdiutil",
                      {"create", "-srcfolder", tmp / "src", "-format", "ISO", tmp / "image.dmg"}, {}, tmp.path());
  ASSERT_EQ(create.wait(std::chrono::seconds(30)), 0) << create.errors();
  const std::string root = env.mountRoot();
  // Each case makes the mount root in a different unacceptable shape before mount is tried.
  const struct {
    const char* label;
    std::function<void()> make;
  } cases[] = {
      {"writable by everyone", [&] { fs::create_directory(root); fs::permissions(root, fs::perms::all); }},
      {"writable by its group", [&] { fs::create_directory(root); fs::permissions(root, fs::perms::owner_all | fs::perms::group_all); }},
      {"another user's", [&] { fs::create_directory(root); ASSERT_EQ(::chown(root.c_str(), ::geteuid() + 1, ::getegid()), 0); }},
      {"a link to a folder of ours", [&] { fs::create_symlink(tmp.makeDir("elsewhere"), root); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Every case starts from nothing, so a link or permissions left by the previous case cannot
    // carry over.
    fs::remove_all(root);
    fs::remove_all(tmp / "elsewhere");
    c.make();
    EXPECT_EQ(Utility::mount(services, tmp / "image.dmg"), std::nullopt);
    std::error_code ec;
    // The error_code overload keeps a missing or refused root from throwing; any entry found means
    // mount made something under a root it should have refused.
    for (const auto& e : fs::recursive_directory_iterator(root, ec)) ADD_FAILURE() << "made " << e.path();
  }
  // Made by the launcher itself, it is private from the start.
  fs::remove_all(root);
  // With the root removed, mount makes it itself; masking with perms::all must leave exactly
  // owner_all (0700).
  auto mountPoint = Utility::mount(services, tmp / "image.dmg");
  ASSERT_TRUE(mountPoint);
  EXPECT_EQ(fs::status(root).permissions() & fs::perms::all, fs::perms::owner_all);
  Utility::unmount(services, *mountPoint);
}

// The destination must end up as a copy of the source: stale files are removed, and the source is
// not nested inside as "to/from", which is what copying into an existing folder would give.
TEST_F(UtilityTest, CopyOverAnExistingTreeReplacesItEntirely) {
  tmp.writeFile("from/a.txt", "new a");
  tmp.writeFile("from/sub/b.txt", "new b");
  tmp.writeFile("to/a.txt", "old a");
  tmp.writeFile("to/stale.txt", "must go");
  tmp.writeFile("to/sub/old.txt", "must go too");
  ASSERT_TRUE(Utility::copyFileFrom(services, tmp / "from", tmp / "to"));
  EXPECT_EQ(readWholeFile(tmp / "to/a.txt"), "new a");
  EXPECT_EQ(readWholeFile(tmp / "to/sub/b.txt"), "new b");
  EXPECT_FALSE(fs::exists(tmp / "to/stale.txt"));
  EXPECT_FALSE(fs::exists(tmp / "to/sub/old.txt"));
  EXPECT_FALSE(fs::exists(tmp / "to/from"));  // not copied into the old folder
}

TEST_F(UtilityTest, CopyOfAMissingSourceFails) {
  EXPECT_FALSE(Utility::copyFileFrom(services, tmp / "nothing", tmp / "to"));
}

// Verification needs the package's Contents/Archive.pax.gz, which a single file cannot have.
TEST_F(UtilityTest, VerificationFailsOnAFlatPackage) {
  // A flat (single-file) package has no Contents/Archive.pax.gz to check.
  std::string flat = tmp.writeFile("TSLInstaller.pkg", "xar!flat package");
  EXPECT_FALSE(Utility::verifyCodesineForPkg(services, flat));
}

// "two words" is passed as one argument, but echo joins its arguments with spaces, so the record
// reads "Execute two words".
TEST_F(UtilityTest, RunAppStartsTheBundleExecutableWithItsArguments) {
  std::string record = tmp / "record.txt";
  std::string bundle = makeBundle("Tool", record);
  ASSERT_TRUE(Utility::runAppWithPath(services, bundle, {"Execute", "two words"}));
  // The program is started detached and may write after runAppWithPath returns, so this polls up
  // to 200 × 20 ms, about 4 s.
  for (int i = 0; i < 200 && !fs::exists(record); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(readWholeFile(record), "Execute two words\n");
}

// Three things that are not a bundle: a plain folder with no Info.plist, the bundle's executable
// itself, and a path that does not exist.
TEST_F(UtilityTest, RunAppOnSomethingThatIsNoBundleStartsNothing) {
  std::string record = tmp / "record.txt";
  std::string bundle = makeBundle("Tool", record);
  std::string plain = tmp.makeDir("plain");
  // Programs started detached come to this process once their starter
  // ends, so any start would leave a child here.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  EXPECT_FALSE(Utility::runAppWithPath(services, plain, {}));
  EXPECT_FALSE(Utility::runAppWithPath(services, bundle + "/Contents/MacOS/run", {}));
  EXPECT_FALSE(Utility::runAppWithPath(services, tmp / "missing.app", {}));
  errno = 0;
  // With no children at all, waitpid(-1, WNOHANG) fails with ECHILD; any started program, even one
  // already ended, would make it return a pid or 0.
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD) << "something was started";
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
  // The bundle's script must not have run either.
  EXPECT_FALSE(fs::exists(record));
}

}  // namespace
