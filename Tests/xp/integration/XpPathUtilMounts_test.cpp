/*
 * Tests how XpPathUtil finds each path's root from the mount table and converts between system
 * paths and colon-separated display paths. The mount root points at a temporary "Volumes" folder.
 * Before each test, the fixture passes a process environment to XpPlatformServices with the mount
 * root overridden, and sets a fixed root volume name. After each test, TearDown clears that
 * environment and restores the earlier name, so later tests see the library as they would by
 * default.
 */
#include <gtest/gtest.h>

#include <string>

#include "TempDir.h"
#include "XpPathUtil.h"
#include "XpPlatformServices.h"
#include "platform/Environment.h"

namespace {

// Converts a library string to std::string and gives "" for a null buffer, so an empty result
// compares equal to "".
std::string s(const XpStringT<char>& text) { return text.GetBuffer() != nullptr ? text.GetBuffer() : ""; }

// Sets the mount root (through the environment, as the disk-image tool
// reads it) and the root volume name for one test, and restores both.
class XpPathUtilMounts : public ::testing::Test {
 protected:
  void SetUp() override {
    // Saved before it is changed so that TearDown can put back the name other tests rely on.
    oldName_ = XpPathUtil::GetRootVolumeName();
    volumes_ = dir_.makeDir("Volumes");
    // Starts from the process's own variables so that only the mount root differs from a normal
    // run.
    platform::Environment env = platform::Environment::fromProcess();
    env.set(platform::env::kMountRoot, volumes_);
    XpPlatformServices::SetEnvironment(env);
    XpPathUtil::SetRootVolumeName("Test Root");
  }
  void TearDown() override {
    XpPlatformServices::SetEnvironment(std::nullopt);
    XpPathUtil::SetRootVolumeName(oldName_);
  }

  TempDir dir_;
  std::string volumes_;
  XpStringT<char> oldName_;
};

TEST_F(XpPathUtilMounts, RootsComeFromTheMountTable) {
  // The temporary folder's root depends on the machine (it may be "/" or a separate mount), so the
  // expected roots are computed from it rather than written in.
  std::string tempRoot = s(XpPathUtil::GetRootPath(dir_.path().c_str()));
  ASSERT_FALSE(tempRoot.empty());
  struct Case {
    std::string path;
    std::string root;
  } cases[] = {
      {"/", "/"},
      {"/proc/self", "/proc"},
      {"/proc", "/proc"},
      {dir_ / "missing/deeper/still", tempRoot},
      {volumes_ + "/Unmounted/file", ""},  // the volume is not mounted
      {volumes_ + "/Unmounted", ""},
      {volumes_, tempRoot},  // the mount root itself is an ordinary folder
  };
  for (const Case& c : cases) EXPECT_EQ(s(XpPathUtil::GetRootPath(c.path.c_str())), c.root) << c.path;
  struct RootCase {
    std::string path;
    bool root;
  } roots[] = {{"/", true}, {"/proc", true}, {"/PROC", false}, {dir_.path(), false}, {volumes_ + "/X", false}};
  for (const RootCase& c : roots) EXPECT_EQ(XpPathUtil::IsRootPath(c.path.c_str()), c.root) << c.path;
}

TEST_F(XpPathUtilMounts, DisplayPathsBothWays) {
  std::string file = dir_.writeFile("sub/a:b", "x");
  std::string tempRoot = s(XpPathUtil::GetRootPath(dir_.path().c_str()));
  // A root of "/" shows as the configured name "Test Root"; a root of "/tmp" shows as its last
  // component, "tmp".
  std::string volume = tempRoot == "/" ? "Test Root" : tempRoot.substr(tempRoot.rfind('/') + 1);
  // Keeps the path after the root and its slash: with root "/tmp" and file "/tmp/x/sub/a:b" this
  // gives "x/sub/a:b".
  std::string below = file.substr(tempRoot == "/" ? 1 : tempRoot.size() + 1);
  std::string expected = volume;
  // Swaps the separators: a slash becomes a colon, and a colon inside a name becomes a slash, so
  // "x/sub/a:b" turns into "x:sub:a/b".
  for (char c : below) expected += c == '/' ? ':' : (c == ':' ? '/' : c);
  // The loop appended to the volume name, so that prefix is cut off and put back with a colon:
  // "tmp" + ":" + "x:sub:a/b".
  expected = volume + ":" + expected.substr(volume.size());
  EXPECT_EQ(s(XpPathUtil::ConvertSystemPathToDisplayPath(file.c_str())), expected);
  // A "." component must not change the display form.
  EXPECT_EQ(s(XpPathUtil::ConvertSystemPathToDisplayPath((dir_ / "sub/./a:b").c_str())), expected);

  struct Case {
    std::string system;
    std::string display;
  } cases[] = {
      {"/", "Test Root:"},
      {"/proc", "proc:"},
      {"/proc/self", "proc:self"},
      {dir_ / "missing", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(s(XpPathUtil::ConvertSystemPathToDisplayPath(c.system.c_str())), c.display) << c.system;
  }
  struct BackCase {
    std::string display;
    std::string system;
  } back[] = {
      {"Test Root:", "/"},
      {"Test Root:proc:self", "/proc/self"},
      {"Test Root:usr:", "/usr"},
      {"proc:self", "/proc/self"},
      {"Elsewhere:a/b:c", volumes_ + "/Elsewhere/a:b/c"},  // unknown volumes live in the mount root
      {file, file},                                       // an existing system path stays
      {dir_.path(), dir_.path()},                         // a folder too
      {"plain", "plain"},
      {":rel:x", "rel/x"},
      {"", ""},
  };
  for (const BackCase& c : back) {
    EXPECT_EQ(s(XpPathUtil::ConvertDisplayPathToSystemPath(c.display.c_str())), c.system) << c.display;
  }
  // The computed display form must lead back to the original file, which makes it a round trip.
  EXPECT_EQ(s(XpPathUtil::ConvertDisplayPathToSystemPath(expected.c_str())), file);
}

}  // namespace
