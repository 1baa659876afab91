/*
 * Exercises the path-to-path copy, move, rename and CopyFileSafely calls of XpFileOperation on
 * real files in a temporary directory. Each test checks that a refused call leaves the source, the
 * target and the folder listing as they were, and that a successful one puts the source's bytes at
 * the target.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <dirent.h>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "TempDir.h"
#include "XpFileOperation.h"
#include "../XpFileTestFunctions.h"

// The path-to-path operations on the system's own file manager.
namespace {

using namespace xptest;

TEST(XpFileOperationFileManager, CopyAndMoveRefuseATakenTarget) {
  TempDir dir;
  std::string src = dir.writeFile("src", "data");
  std::string taken = dir.writeFile("taken", "old");
  struct Case {
    bool move;
    std::string to;
    XpErr result;
  };
  // The move rows come after the copy rows because the successful move takes src away; the refused
  // move leaves it in place.
  const Case cases[] = {
      {false, taken, xperrFileCopyFailed},
      {true, taken, xperrFileCopyFailed},
      {false, dir / "copy", xperrOk},
      {true, dir / "moved", xperrOk},
  };
  for (const Case& c : cases) {
    // Both kinds run with the third argument false.
    XpErr result = c.move ? XpFileOperation::MoveFile(xs(src), xs(c.to), false, nullptr)
                          : XpFileOperation::CopyFile(xs(src), xs(c.to), false, nullptr);
    EXPECT_EQ(result, c.result) << c.to;
    EXPECT_EQ(readAll(taken), "old");
  }
  EXPECT_EQ(readAll(dir / "copy"), "data");
  EXPECT_EQ(readAll(dir / "moved"), "data");
  EXPECT_FALSE(exists(src));
}

TEST(XpFileOperationFileManager, RenameChangesNothingWhenTheTargetIsTaken) {
  TempDir dir;
  std::string a = dir.writeFile("a", "A");
  std::string b = dir.writeFile("b", "B");
  // A taken target and a missing source both give the open-failure code.
  EXPECT_EQ(XpFileOperation::RenameFile(a.c_str(), b.c_str()), xperrFileOpenFailed);
  EXPECT_EQ(XpFileOperation::RenameFile((dir / "missing").c_str(), (dir / "c").c_str()), xperrFileOpenFailed);
  EXPECT_EQ(readAll(a), "A");
  EXPECT_EQ(readAll(b), "B");
  EXPECT_EQ(XpFileOperation::RenameFile(a.c_str(), (dir / "c").c_str()), xperrOk);
  EXPECT_EQ(readAll(dir / "c"), "A");
  EXPECT_EQ(namesIn(dir.path()), (std::set<std::string>{"b", "c"}));
}

TEST(XpFileOperationFileManager, SafeCopyReplacesOrKeepsTheDestination) {
  TempDir dir;
  std::string src = dir.writeFile("src", "new content");
  std::string dst = dir.writeFile("dst", "old bytes");
  EXPECT_EQ(XpFileOperation::CopyFileSafely(xs(dir / "missing"), xs(dst), false, nullptr), xperrFileCopyFailed);
  EXPECT_EQ(readAll(dst), "old bytes");
  // A failed CopyFileSafely leaves no extra name beside the destination.
  EXPECT_EQ(namesIn(dir.path()), (std::set<std::string>{"src", "dst"}));

  EXPECT_EQ(XpFileOperation::CopyFileSafely(xs(src), xs(dst), false, nullptr), xperrOk);
  EXPECT_EQ(readAll(dst), "new content");
  // The replaced destination holds the new bytes, and again no other name is left.
  EXPECT_EQ(namesIn(dir.path()), (std::set<std::string>{"src", "dst"}));
}

TEST(XpFileOperationFileManager, FolderRequestNeverTouchesAnUnrelatedItem) {
  TempDir dir;
  std::string src = dir.writeFile("from/a.txt", "source");
  std::string into = dir.makeDir("into");
  std::string unrelated = dir.writeFile("into/a.txt", "unrelated");

  EXPECT_EQ(XpFileOperation::CopyFile(xs(src), xs(into + "/b.txt"), true, nullptr), xperrOk);
  // With the third argument true, the second copy to the now taken b.txt fails, and neither b.txt
  // nor the unrelated a.txt changes.
  EXPECT_EQ(XpFileOperation::CopyFile(xs(src), xs(into + "/b.txt"), true, nullptr), xperrFileCopyFailed);
  EXPECT_EQ(readAll(into + "/b.txt"), "source");
  EXPECT_EQ(readAll(unrelated), "unrelated");
  EXPECT_EQ(namesIn(into), (std::set<std::string>{"a.txt", "b.txt"}));
}

}  // namespace
