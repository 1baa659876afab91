/*
 * Tests makeWorkspace's openFile, which spawns a program for the given file through FakeProcesses
 * and returns whether it started. Package folders go to the installer named by env::kInstaller, or
 * to the installer in env::kToolsDir when that variable is unset or empty; the .pkg suffix may be
 * in any case, and trailing slashes are dropped. Other files go to the first executable xdg-open
 * on PATH, and missing files spawn nothing. Relative paths are turned into absolute ones, and
 * FakeWorkspace's recording is checked last.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "FakeProcesses.h"
#include "FakeWorkspace.h"
#include "TempDir.h"
#include "platform/Services.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using Call = FakeProcesses::Call;

class WorkspaceChoice : public ::testing::Test {
 protected:
  // Two packages whose suffixes differ in case, a plain document, an executable opener in bin and
  // a non-executable one in plain.
  void SetUp() override {
    temp_.writeFile("Tool.pkg/Contents/Archive.pax.gz", "payload");
    temp_.writeFile("Shout.PKG/Contents/Archive.pax.gz", "payload");
    temp_.writeFile("doc.txt", "text");
    temp_.writeFile("bin/xdg-open", "#!/bin/sh\n");
    fs::permissions(temp_ / "bin/xdg-open", fs::perms(0755));
    temp_.writeFile("plain/xdg-open", "not executable");
    fs::permissions(temp_ / "plain/xdg-open", fs::perms(0644));
  }

  TempDir temp_;
};

TEST_F(WorkspaceChoice, PackagesGoToTheInstallerOtherFilesToTheOpener) {
  const std::string t = temp_.path();
  // A missing folder, a folder whose opener is not executable and an empty entry all come before
  // bin, so only bin/xdg-open qualifies.
  const std::string path = t + "/no-such-folder:" + t + "/plain::" + t + "/bin";
  const struct {
    const char* label;
    std::map<std::string, std::string> env;
    std::string file;
    bool spawnResult;
    bool expected;
    std::vector<Call> calls;
  } cases[] = {
      {"package, installer named", {{env::kInstaller, "/opt/i/installer"}}, t + "/Tool.pkg", true, true,
       {{"/opt/i/installer", {t + "/Tool.pkg"}}}},
      {"package with a trailing slash", {{env::kInstaller, "/opt/i/installer"}}, t + "/Tool.pkg//", true, true,
       {{"/opt/i/installer", {t + "/Tool.pkg"}}}},
      {"package, installer from the tools folder", {{env::kToolsDir, "/opt/tools"}}, t + "/Tool.pkg", true, true,
       {{"/opt/tools/installer", {t + "/Tool.pkg"}}}},
      {"empty installer variable", {{env::kInstaller, ""}, {env::kToolsDir, "/opt/tools"}}, t + "/Shout.PKG", true,
       true, {{"/opt/tools/installer", {t + "/Shout.PKG"}}}},
      {"installer does not start", {{env::kInstaller, "/opt/i/installer"}}, t + "/Tool.pkg", false, false,
       {{"/opt/i/installer", {t + "/Tool.pkg"}}}},
      {"document: first executable opener in PATH", {{"PATH", path}}, t + "/doc.txt", true, true,
       {{t + "/bin/xdg-open", {t + "/doc.txt"}}}},
      {"opener does not start", {{"PATH", path}}, t + "/doc.txt", false, false,
       {{t + "/bin/xdg-open", {t + "/doc.txt"}}}},
      {"no opener in PATH", {{"PATH", t + "/plain"}}, t + "/doc.txt", true, false, {}},
      {"missing document", {{"PATH", path}}, t + "/nothing.txt", true, false, {}},
      {"missing package", {{env::kInstaller, "/opt/i/installer"}}, t + "/Gone.pkg", true, false, {}},
      {"empty path", {{"PATH", path}}, "", true, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    FakeProcesses processes;
    // openFile's result follows whether the spawn succeeded, as the failing cases show.
    processes.setSpawnResult(c.spawnResult);
    auto workspace = makeWorkspace(Environment(c.env), processes);
    EXPECT_EQ(workspace->openFile(c.file), c.expected);
    EXPECT_EQ(processes.spawnCalls(), c.calls);
    // No run call is made in any case.
    EXPECT_TRUE(processes.runCalls().empty());
  }
}

TEST_F(WorkspaceChoice, RelativePathsAreMadeAbsolute) {
  auto cwd = fs::current_path();
  // Changes into the temp folder so that Tool.pkg is a relative path there.
  ASSERT_EQ(::chdir(temp_.path().c_str()), 0);
  FakeProcesses processes;
  Environment env(std::map<std::string, std::string>{{env::kInstaller, "/opt/i/installer"}});
  auto workspace = makeWorkspace(env, processes);
  bool opened = workspace->openFile("Tool.pkg");
  // The old directory is restored before any check that could end the test early.
  fs::current_path(cwd);
  EXPECT_TRUE(opened);
  // The same folder however TMPDIR was spelt.
  ASSERT_EQ(processes.spawnCalls().size(), 1u);
  ASSERT_EQ(processes.spawnCalls()[0].args.size(), 1u);
  fs::path given = processes.spawnCalls()[0].args[0];
  EXPECT_TRUE(given.is_absolute());
  EXPECT_TRUE(fs::equivalent(given, temp_ / "Tool.pkg"));
}

// Results default to true and setResult changes the later ones; every path is recorded whatever
// was answered.
TEST(FakeWorkspace, RecordsPathsAndAnswersAsSet) {
  FakeWorkspace workspace;
  EXPECT_TRUE(workspace.openFile("/a.pkg"));
  workspace.setResult(false);
  EXPECT_FALSE(workspace.openFile("/b.txt"));
  EXPECT_EQ(workspace.openedPaths(), (std::vector<std::string>{"/a.pkg", "/b.txt"}));
}

}  // namespace
}  // namespace platform
