/*
 * Checks that makeWorkspace's Workspace opens a package by launching an installer program, named
 * directly or found through a tools folder in the Environment. Other documents are opened with an
 * xdg-open found in PATH. The launched programs run on their own, so results are read back from
 * files they write. The installer recorder appends "open <path>" to the file named by
 * TSL_INSTALLER_RECORD, which ScopedRecordFile sets in this process's environment.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <thread>

#include "TempDir.h"
#include "platform/Services.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// The stand-in that records the packages handed to it.
const std::string kInstaller = std::string(TSL_LIBEXEC_DIR) + "/installer-recorder";

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Waits (bounded) until a detached program has written `expected` to `path`.
std::string awaitContent(const std::string& path, const std::string& expected) {
  std::string content;
  for (int i = 0; i < 1000; ++i) {
    content = readFile(path);
    if (content == expected) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return content;
}

// The installer stand-in learns where to record from our own environment,
// which spawned programs inherit.
class ScopedRecordFile {
 public:
  // Keeps any earlier value so the destructor can restore it, or unset the variable if there was
  // none, leaving later tests' environment as it was.
  explicit ScopedRecordFile(const std::string& path) {
    if (const char* old = ::getenv("TSL_INSTALLER_RECORD")) old_ = old;
    ::setenv("TSL_INSTALLER_RECORD", path.c_str(), 1);
  }
  ~ScopedRecordFile() {
    if (old_) {
      ::setenv("TSL_INSTALLER_RECORD", old_->c_str(), 1);
    } else {
      ::unsetenv("TSL_INSTALLER_RECORD");
    }
  }

 private:
  std::optional<std::string> old_;
};

TEST(WorkspaceOpen, PackageReachesTheInstaller) {
  const struct {
    const char* label;
    bool toolsFolder;  // else named by TSL_INSTALLER
  } cases[] = {
      {"installer named", false},
      {"installer in the tools folder", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir temp;
    std::string package = temp.makeDir("Tessel Dezerudav.pkg");
    temp.writeFile("Tessel Dezerudav.pkg/Contents/Archive.pax.gz", "payload");
    // A tools folder whose "installer" is the recorder, not the real one.
    fs::create_symlink(kInstaller, temp.makeDir("tools") + "/installer");
    ScopedRecordFile record(temp / "requests.log");
    auto processes = makeProcesses();
    std::map<std::string, std::string> vars;
    // Either the installer path itself or a tools folder whose installer entry links to the
    // recorder; both must produce the same recorded line.
    if (c.toolsFolder) {
      vars[env::kToolsDir] = temp / "tools";
    } else {
      vars[env::kInstaller] = kInstaller;
    }
    auto workspace = makeWorkspace(Environment(vars), *processes);
    ASSERT_TRUE(workspace->openFile(package));
    EXPECT_EQ(awaitContent(temp / "requests.log", "open " + package + "\n"), "open " + package + "\n");
  }
}

TEST(WorkspaceOpen, FalseWhenNothingCanBeOpened) {
  TempDir temp;
  std::string package = temp.makeDir("X.pkg");
  temp.writeFile("X.pkg/Contents/Archive.pax.gz", "payload");
  auto processes = makeProcesses();
  const struct {
    const char* label;
    std::map<std::string, std::string> env;
    std::string path;
  } cases[] = {
      {"missing package", {{env::kInstaller, kInstaller}}, temp / "Missing.pkg"},
      {"missing document", {{"PATH", "/usr/bin:/bin"}}, temp / "missing.txt"},
      {"installer cannot start", {{env::kInstaller, temp / "no-such-installer"}}, package},
  };
  // Each case must make openFile return false: a package path that does not exist, a document that
  // does not exist, or an installer path that cannot be started.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto workspace = makeWorkspace(Environment(c.env), *processes);
    EXPECT_FALSE(workspace->openFile(c.path));
  }
}

TEST(WorkspaceOpen, DocumentReachesTheOpenerInPath) {
  TempDir temp;
  std::string log = temp / "opened.log";
  // A stand-in opener, so that no real application starts on this desktop.
  temp.writeFile("bin/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + log + "'\n");
  fs::permissions(temp / "bin/xdg-open", fs::perms(0755));
  std::string doc = temp.writeFile("notes.txt", "hello");
  auto processes = makeProcesses();
  auto workspace = makeWorkspace(Environment({{"PATH", temp / "bin"}}), *processes);
  ASSERT_TRUE(workspace->openFile(doc));
  EXPECT_EQ(awaitContent(log, doc + "\n"), doc + "\n");
}

// Runs the recorder directly. Only a folder holding Contents/Archive.pax.gz is recorded, with exit
// status 0; other single paths give 1 and a wrong argument count gives 2. The trailing-slash form
// is logged without the slash, so the log holds the same line twice.
TEST(InstallerStandIn, RecordsPackagesOnlyAndReportsTheRest) {
  TempDir temp;
  std::string package = temp.makeDir("Good.pkg");
  temp.writeFile("Good.pkg/Contents/Archive.pax.gz", "payload");
  temp.makeDir("Empty.pkg/Contents");
  std::string flat = temp.writeFile("Flat.pkg", "not a folder");
  ScopedRecordFile record(temp / "requests.log");
  auto processes = makeProcesses();
  const struct {
    const char* label;
    std::vector<std::string> args;
    std::optional<int> status;
  } cases[] = {
      {"package", {package}, 0},
      {"package with a trailing slash", {package + "/"}, 0},
      {"folder without payload", {temp / "Empty.pkg"}, 1},
      {"a file", {flat}, 1},
      {"missing", {temp / "Missing.pkg"}, 1},
      {"no argument", {}, 2},
      {"two arguments", {package, package}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(processes->runAndWait(kInstaller, c.args), c.status);
  }
  EXPECT_EQ(readFile(temp / "requests.log"), "open " + package + "\nopen " + package + "\n");
}

}  // namespace
}  // namespace platform
