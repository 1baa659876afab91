/*
 * Drives XpFileOperation's copy, move and rename calls through FakeFileManager, which the fixture
 * installs as the platform file manager for each test and removes in TearDown. The fake works on
 * the real temporary directory, records the name of each call in calls, and fails copy, move or
 * replace on request. Each test can then check the returned XpErr, what is left on disk, and
 * whether the manager was reached at all. Failure paths of CopyFileSafely and of the folder form
 * of CopyFile and MoveFile are checked to leave an existing destination or an unrelated neighbour
 * untouched.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "TempDir.h"
#include "XpFileOperation.h"
#include "XpPlatformServices.h"
#include "platform/FileManager.h"
#include "../XpFileTestFunctions.h"

namespace {

using namespace xptest;

namespace fs = std::filesystem;


// A file manager on the real file system that keeps the contract (copy and
// move refuse an existing target, replace renames over it, the folder
// requests replace by name) and can be told to fail an operation.
class FakeFileManager : public platform::FileManager {
 public:
  bool copyItem(const std::string& from, const std::string& to) override {
    calls.push_back("copy");
    // Copying refuses an existing target or a missing source, as the contract requires.
    // copy_symlinks copies links as links, and the error_code overload reports failure instead of
    // throwing.
    if (failCopy || exists(to) || !exists(from)) return false;
    std::error_code error;
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, error);
    return !error;
  }
  bool moveItem(const std::string& from, const std::string& to) override {
    calls.push_back("move");
    // rename would silently replace an existing target, so that case is refused first.
    if (failMove || exists(to)) return false;
    return ::rename(from.c_str(), to.c_str()) == 0;
  }
  bool replaceItem(const std::string& from, const std::string& to) override {
    calls.push_back("replace");
    if (failReplace) return false;
    // rename replaces an existing target in one step, which makes it the replacing operation.
    return ::rename(from.c_str(), to.c_str()) == 0;
  }
  bool copyItemsInto(const std::vector<std::string>& items, const std::string& folder) override {
    calls.push_back("copyInto");
    for (const std::string& item : items) {
      std::string target = folder + "/" + fs::path(item).filename().string();
      std::error_code error;
      // Any item of the same name is removed first, so the folder request replaces by name.
      // fs::copy then resets the same error_code, clearing it on success, so only the copy's
      // outcome is checked.
      fs::remove_all(target, error);
      fs::copy(item, target, fs::copy_options::recursive | fs::copy_options::copy_symlinks, error);
      if (error) return false;
    }
    return true;
  }
  bool moveItemsInto(const std::vector<std::string>& items, const std::string& folder) override {
    calls.push_back("moveInto");
    for (const std::string& item : items) {
      std::string target = folder + "/" + fs::path(item).filename().string();
      std::error_code error;
      fs::remove_all(target, error);
      // Each item keeps its own file name inside folder.
      if (::rename(item.c_str(), target.c_str()) != 0) return false;
    }
    return true;
  }
  // Trash is not supported: there is no folder name and every request fails.
  std::string trashFilesFolder() override { return {}; }
  bool trashItem(const std::string&, const std::string&) override { return false; }

  bool failCopy = false;
  bool failMove = false;
  bool failReplace = false;
  std::vector<std::string> calls;
};

class XpFileOperationWithFileManager : public ::testing::Test {
 protected:
  // TearDown clears the platform pointer before the member manager is destroyed, so no later test
  // sees a dead manager.
  void SetUp() override { XpPlatformServices::SetFileManager(&manager); }
  void TearDown() override { XpPlatformServices::SetFileManager(nullptr); }

  FakeFileManager manager;
  // dir is declared after manager and is therefore destroyed before it.
  TempDir dir;
};

TEST_F(XpFileOperationWithFileManager, OneCallEachMappedToTheResultCodes) {
  std::string src = dir.writeFile("src", "data");
  struct Case {
    bool fail;
    XpErr copy, move, rename;
  };
  // A failed move maps to xperrFileCopyFailed, and a failed rename maps to xperrFileMoveFailed. A
  // failed rename leaves its source in place.
  const Case cases[] = {
      {false, xperrOk, xperrOk, xperrOk},
      {true, xperrFileCopyFailed, xperrFileCopyFailed, xperrFileMoveFailed},
  };
  for (const Case& c : cases) {
    manager.failCopy = manager.failMove = c.fail;
    std::string tag = c.fail ? "fail" : "ok";
    EXPECT_EQ(XpFileOperation::copyFileWithoutUI(xs(src), xs(dir / ("copy-" + tag)), nullptr), c.copy);
    EXPECT_EQ(XpFileOperation::CopyFile(xs(src), xs(dir / ("copy2-" + tag)), false, nullptr), c.copy);
    std::string moving = dir.writeFile("moving-" + tag, "m");
    EXPECT_EQ(XpFileOperation::moveFileWithoutUI(xs(moving), xs(dir / ("moved-" + tag)), nullptr), c.move);
    std::string renaming = dir.writeFile("renaming-" + tag, "r");
    EXPECT_EQ(XpFileOperation::RenameFile(renaming.c_str(), (dir / ("renamed-" + tag)).c_str()), c.rename);
    EXPECT_EQ(exists(renaming), c.fail);
  }
  EXPECT_EQ(readAll(dir / "copy-ok"), "data");
  EXPECT_EQ(readAll(dir / "renamed-ok"), "r");
}

TEST_F(XpFileOperationWithFileManager, RenameRefusesAMissingSourceOrATakenTarget) {
  std::string a = dir.writeFile("a", "A");
  std::string b = dir.writeFile("b", "B");
  ASSERT_EQ(::symlink((dir / "nowhere").c_str(), (dir / "dangling").c_str()), 0);
  struct Case {
    std::string from, to;
  };
  // Each case fails with xperrFileOpenFailed before the manager is reached, so calls stays empty.
  // A link that points nowhere still occupies its name.
  const Case cases[] = {
      {a, b},
      {dir / "missing", dir / "c"},
      {a, dir / "dangling"},  // a link that leads nowhere still takes the name
  };
  for (const Case& c : cases) {
    EXPECT_EQ(XpFileOperation::RenameFile(c.from.c_str(), c.to.c_str()), xperrFileOpenFailed) << c.from << c.to;
  }
  EXPECT_EQ(XpFileOperation::RenameFile(nullptr, b.c_str()), xperrFileOpenFailed);
  EXPECT_TRUE(manager.calls.empty());
  EXPECT_EQ(readAll(a), "A");
  EXPECT_EQ(readAll(b), "B");
}

TEST_F(XpFileOperationWithFileManager, SafeCopyReplacesTheDestinationWhole) {
  std::string src = dir.writeFile("src", "new content");
  std::string dst = dir.writeFile("dst", "old");
  EXPECT_EQ(XpFileOperation::CopyFileSafely(xs(src), xs(dst), false, nullptr), xperrOk);
  EXPECT_EQ(readAll(dst), "new content");
  // Only src and dst remain, so whatever the copy went through was not left beside the
  // destination.
  EXPECT_EQ(namesIn(dir.path()), (std::set<std::string>{"src", "dst"}));

  std::string fresh = dir / "fresh";
  EXPECT_EQ(XpFileOperation::CopyFileSafely(xs(src), xs(fresh), false, nullptr), xperrOk);
  EXPECT_EQ(readAll(fresh), "new content");
  EXPECT_EQ(namesIn(dir.path()), (std::set<std::string>{"src", "dst", "fresh"}));
}

TEST_F(XpFileOperationWithFileManager, SafeCopyFailureKeepsTheDestination) {
  std::string src = dir.writeFile("src", "new content");
  dir.makeDir("tree/sub");
  dir.writeFile("tree/sub/f", "t");
  std::string dst = dir.writeFile("dst", "old bytes");
  struct Case {
    std::string source;
    bool failCopy, failReplace;
    XpErr result;
  };
  // Whether the source is missing, the copy fails or the final replace fails, the old destination
  // keeps its bytes and nothing extra stays in the directory.
  const Case cases[] = {
      {dir / "missing", false, false, xperrFileCopyFailed},
      {src, true, false, xperrFileCopyFailed},
      {src, false, true, xperrFileCopyFailed},
      {dir / "tree", false, true, xperrFileCopyFailed},  // the copied tree goes again
  };
  for (const Case& c : cases) {
    manager.failCopy = c.failCopy;
    manager.failReplace = c.failReplace;
    EXPECT_EQ(XpFileOperation::CopyFileSafely(xs(c.source), xs(dst), false, nullptr), c.result) << c.source;
    EXPECT_EQ(readAll(dst), "old bytes");
    EXPECT_EQ(namesIn(dir.path()), (std::set<std::string>{"src", "tree", "dst"})) << c.source;

    // A destination the call made itself goes again.
    EXPECT_EQ(XpFileOperation::CopyFileSafely(xs(c.source), xs(dir / "new"), false, nullptr), c.result);
    EXPECT_FALSE(exists(dir / "new"));
  }
  // A missing parent folder gives xperrFileFailed, a code distinct from the copy failures above.
  EXPECT_EQ(XpFileOperation::CopyFileSafely(xs(src), xs(dir / "missing/dst"), false, nullptr), xperrFileFailed);
}

// The folder request places the item under its own name. When the
// destination's name differs, an unrelated item of the source's name
// beside the destination must survive, whether the rename works or not.
TEST_F(XpFileOperationWithFileManager, FolderRequestNeverTouchesAnUnrelatedItem) {
  std::string src = dir.writeFile("from/a.txt", "source");
  std::string into = dir.makeDir("into");
  std::string unrelated = dir.writeFile("into/a.txt", "unrelated");

  // Placing the item under its own name would land on into/a.txt, yet the unrelated file there
  // must keep its content.
  EXPECT_EQ(XpFileOperation::CopyFile(xs(src), xs(into + "/b.txt"), true, nullptr), xperrOk);
  EXPECT_EQ(readAll(into + "/b.txt"), "source");
  EXPECT_EQ(readAll(unrelated), "unrelated");
  EXPECT_EQ(namesIn(into), (std::set<std::string>{"a.txt", "b.txt"}));

  // b.txt is taken now, so the rename fails.
  EXPECT_EQ(XpFileOperation::CopyFile(xs(src), xs(into + "/b.txt"), true, nullptr), xperrFileCopyFailed);
  EXPECT_EQ(readAll(unrelated), "unrelated");
  EXPECT_EQ(namesIn(into), (std::set<std::string>{"a.txt", "b.txt"}));

  // The move fails because b.txt is taken, and the source is moved back to its old path.
  EXPECT_EQ(XpFileOperation::MoveFile(xs(src), xs(into + "/b.txt"), true, nullptr), xperrFileCopyFailed);
  EXPECT_EQ(readAll(src), "source");  // moved back
  EXPECT_EQ(readAll(unrelated), "unrelated");
  EXPECT_EQ(namesIn(into), (std::set<std::string>{"a.txt", "b.txt"}));

  EXPECT_EQ(XpFileOperation::MoveFile(xs(src), xs(into + "/c.txt"), true, nullptr), xperrOk);
  EXPECT_FALSE(exists(src));
  EXPECT_EQ(readAll(into + "/c.txt"), "source");
  EXPECT_EQ(namesIn(into), (std::set<std::string>{"a.txt", "b.txt", "c.txt"}));

  // The same name: the request's own replacing placement.
  std::string same = dir.writeFile("from/a.txt", "again");
  // When the destination's name matches the source's, the folder request replaces the item of that
  // name itself.
  EXPECT_EQ(XpFileOperation::CopyFile(xs(same), xs(into + "/a.txt"), true, nullptr), xperrOk);
  EXPECT_EQ(readAll(unrelated), "again");
}

}  // namespace
