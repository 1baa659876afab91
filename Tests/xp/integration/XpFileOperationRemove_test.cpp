/*
 * Exercises XpFileOperation's removal of files, single folders and whole folder trees in a
 * temporary directory. The Recorder keeps, for each progress notification, the current name, the
 * done count and the value, and can answer stop on every call, which the removals are expected to
 * ignore. Tests check the returned codes, which items remain on disk and the sequence of counts
 * reported.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TempDir.h"
#include "XpFileOperation.h"
#include "../XpFileTestFunctions.h"

namespace {

using namespace xptest;

// Records every notification with the counts it saw; never asks to stop,
// or always does (removals must ignore it).
class Recorder : public IXpFileOpProgressObserver {
 public:
  explicit Recorder(bool stop = false) : stop_(stop) {}
  bool OnProgress(double value) override {
    // A null name buffer is recorded as an empty string, so each call adds exactly one entry to
    // each vector.
    names.push_back(currentName.GetBuffer() != nullptr ? currentName.GetBuffer() : "");
    done.push_back(doneCount);
    values.push_back(value);
    return stop_;
  }
  std::vector<std::string> names;
  std::vector<std::uint64_t> done;
  std::vector<double> values;

 private:
  bool stop_;
};

TEST(XpFileOperationRemoveFile, UnlinksFilesOnly) {
  TempDir dir;
  std::string file = dir.writeFile("file", "x");
  std::string folder = dir.makeDir("folder");
  struct Case {
    std::string path;
    XpErr result;
  };
  // The second row removes the same file again and gets not-found; a folder is refused with the
  // remove-failure code.
  const Case cases[] = {
      {file, xperrOk},
      {file, xperrFileNotFound},
      {dir / "missing", xperrFileNotFound},
      {folder, xperrFileRemoveFailed},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(XpFileOperation::removeFile(xs(c.path)), c.result) << c.path;
  }
  EXPECT_FALSE(exists(file));
  EXPECT_TRUE(exists(folder));

  std::string other = dir.writeFile("other", "y");
  // The second form removes a file too when its flag is true.
  EXPECT_EQ(XpFileOperation::removeFileWithoutUI(xs(other), true), xperrOk);
  EXPECT_FALSE(exists(other));
}

TEST(XpFileOperationRemoveDir, RemovesOnlyEmptyFolders) {
  TempDir dir;
  std::string full = dir.makeDir("full");
  dir.writeFile("full/file", "x");
  std::string empty = dir.makeDir("empty");
  std::string file = dir.writeFile("file", "x");
  struct Case {
    std::string path;
    XpErr result;
  };
  // Removing the same empty folder again gives remove-failed, not not-found as for files; a plain
  // file is refused as well.
  const Case cases[] = {
      {full, xperrFileDirNotEmpty},
      {empty, xperrOk},
      {empty, xperrFileRemoveFailed},
      {file, xperrFileRemoveFailed},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(XpFileOperation::removeDir(xs(c.path)), c.result) << c.path;
  }
  EXPECT_TRUE(exists(dir / "full/file"));
  EXPECT_TRUE(exists(file));
}

TEST(XpFileOperationRemoveDirTree, CountsEveryItemWithTheFolderItself) {
  TempDir dir;
  std::string root = dir.makeDir("root");
  dir.writeFile("root/a", "1");
  dir.writeFile("root/b", "2");
  dir.writeFile("root/c", "3");
  dir.makeDir("root/sub");

  Recorder observer(true);  // asking to stop changes nothing here
  EXPECT_EQ(XpFileOperation::RemoveDir(xs(root), true, &observer), xperrOk);
  // Five items: the three files, sub, and root itself, each counted in both totalCount and
  // doneCount.
  EXPECT_EQ(observer.totalCount, 5u);
  EXPECT_EQ(observer.doneCount, 5u);
  EXPECT_FALSE(exists(root));
  ASSERT_EQ(observer.names.size(), 5u);
  EXPECT_EQ(observer.names.back(), root);  // the folder itself comes last
  // The tree removal reports 0.0 as the value in every notification.
  for (double value : observer.values) EXPECT_EQ(value, 0.0);
}

TEST(XpFileOperationRemoveDirTree, RemovesLinksWithoutFollowingThem) {
  TempDir dir;
  std::string outside = dir.makeDir("outside");
  std::string kept = dir.writeFile("outside/kept", "keep");
  std::string root = dir.makeDir("root");
  dir.writeFile("root/d1/d2/deep", "x");
  dir.writeFile("root/d1/.hidden", "x");
  ASSERT_EQ(::symlink(outside.c_str(), (root + "/linkToFolder").c_str()), 0);
  // One link points at a folder outside the tree and one at nothing; the links themselves are
  // deleted, so outside/kept survives.
  ASSERT_EQ(::symlink((dir / "nowhere").c_str(), (root + "/d1/dangling").c_str()), 0);

  EXPECT_EQ(XpFileOperation::RemoveDir(xs(root), true, nullptr), xperrOk);
  EXPECT_FALSE(exists(root));
  EXPECT_TRUE(exists(kept));
}

TEST(XpFileOperationRemoveDirTree, StopsAtTheFirstFailure) {
  TempDir dir;
  EXPECT_EQ(XpFileOperation::RemoveDir(xs(dir / "missing"), true, nullptr), xperrNoMemory);  // no enumeration
  std::string file = dir.writeFile("file", "x");
  // A path naming a file is not removed as a tree.
  EXPECT_NE(XpFileOperation::RemoveDir(xs(file), true, nullptr), xperrOk);
  EXPECT_TRUE(exists(file));
}

TEST(XpFileOperationRemoveDirTree, OneLevelAnnouncesBeforeAndAfter) {
  TempDir dir;
  std::string empty = dir.makeDir("empty");
  std::string full = dir.makeDir("full");
  dir.writeFile("full/file", "x");

  Recorder removed;
  EXPECT_EQ(XpFileOperation::RemoveDir(xs(empty), false, &removed), xperrOk);
  EXPECT_EQ(removed.totalCount, 1u);
  // Removing one level notifies once before, with 0 done, and once after, with 1.
  EXPECT_EQ(removed.done, (std::vector<std::uint64_t>{0, 1}));
  EXPECT_FALSE(exists(empty));

  Recorder refused;
  EXPECT_EQ(XpFileOperation::RemoveDir(xs(full), false, &refused), xperrFileDirNotEmpty);
  // When the folder is not empty only the first notification happens, and doneCount stays 0.
  EXPECT_EQ(refused.done, (std::vector<std::uint64_t>{0}));
  EXPECT_EQ(refused.doneCount, 0u);
  EXPECT_TRUE(exists(dir / "full/file"));
}

}  // namespace
