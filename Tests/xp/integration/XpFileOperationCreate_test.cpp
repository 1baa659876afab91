/*
 * Exercises the XpFileOperation calls that create, probe, flag and measure single paths, each
 * against a fresh temporary directory. Tests check both the returned code and the disk afterwards,
 * by names present, file contents or directory type, so a call that reports failure is also seen
 * to have changed nothing. Several tables depend on row order, because an earlier row creates what
 * a later one finds.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <dirent.h>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "TempDir.h"
#include "XpFileOperation.h"
#include "../XpFileTestFunctions.h"

namespace {

using namespace xptest;

// lstat does not follow a final symbolic link, so a link to a folder does not count as one.
bool isDir(const std::string& path) {
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

TEST(XpFileOperationCreateNewFile, CreatesOnlyWhereNothingIs) {
  TempDir dir;
  dir.writeFile("taken.txt", "keep me");
  dir.makeDir("folder");
  struct Case {
    std::string name;
    XpErr result;
  };
  // Only the first row creates anything; the next two find a file and a folder already under the
  // name.
  const Case cases[] = {
      {"new.txt", xperrOk},
      {"taken.txt", xperrFileExists},
      {"folder", xperrFileExists},
      {"missing/new.txt", xperrFileFailed},  // ENOENT is not in this operation's table
  };
  for (const Case& c : cases) {
    EXPECT_EQ(XpFileOperation::CreateNewFile(xs(dir / c.name)), c.result) << c.name;
  }
  EXPECT_EQ(readAll(dir / "new.txt"), "");
  // The taken file was neither truncated nor replaced.
  EXPECT_EQ(readAll(dir / "taken.txt"), "keep me");
  EXPECT_TRUE(isDir(dir / "folder"));
  EXPECT_FALSE(exists(dir / "missing"));
}

TEST(XpFileOperationCreateTempFile, CountsUpFromZeroAndKeepsTheFile) {
  TempDir dir;
  // The name is folder, prefix, counter padded to the digit count, separator and suffix; the
  // counter starts at 0 and a taken name moves it on, so the second call gets 001.
  XpStringT<char> first = XpFileOperation::CreateTempFile(xs(dir.path()), "x", 3, "-", ".dat");
  XpStringT<char> second = XpFileOperation::CreateTempFile(xs(dir.path()), "x", 3, "-", ".dat");
  EXPECT_STREQ(first.GetBuffer(), (dir / "x000-.dat").c_str());
  EXPECT_STREQ(second.GetBuffer(), (dir / "x001-.dat").c_str());
  EXPECT_EQ(namesIn(dir.path()), (std::set<std::string>{"x000-.dat", "x001-.dat"}));
  // The created file is kept on disk, empty.
  EXPECT_EQ(readAll(dir / "x000-.dat"), "");

  // Null texts count as empty.
  XpStringT<char> bare = XpFileOperation::CreateTempFile(xs(dir.path()), nullptr, 2, nullptr, nullptr);
  // With 2 digits and no texts, the first name is just 00.
  EXPECT_STREQ(bare.GetBuffer(), (dir / "00").c_str());
}

TEST(XpFileOperationCreateTempFile, GivesEmptyAndCreatesNothingWhenItCannot) {
  TempDir dir;
  struct Case {
    std::string folder;
    unsigned digits;
  };
  const Case cases[] = {
      {dir.path(), 0},
      {dir / "missing", 4},  // answers at once instead of trying every counter
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(XpFileOperation::CreateTempFile(xs(c.folder), "x", c.digits, "-", ".dat").IsEmpty()) << c.folder;
  }
  // Neither call leaves a file behind.
  EXPECT_TRUE(namesIn(dir.path()).empty());
}

TEST(XpFileOperationIsDirWritable, AnswersWithoutLeavingAProbe) {
  TempDir dir;
  std::string file = dir.writeFile("file.txt", "x");
  EXPECT_TRUE(XpFileOperation::IsDirWritable(xs(dir.path())));
  // The probe used to answer is gone again.
  EXPECT_EQ(namesIn(dir.path()), (std::set<std::string>{"file.txt"}));
  EXPECT_FALSE(XpFileOperation::IsDirWritable(xs(dir / "missing")));
  // A path naming a regular file is not a writable folder.
  EXPECT_FALSE(XpFileOperation::IsDirWritable(xs(file)));

  // Someone else's probe that opens for writing answers the question and
  // stays where it is.
  dir.writeFile(".00000000.tmp", "theirs");
  EXPECT_TRUE(XpFileOperation::IsDirWritable(xs(dir.path())));
  EXPECT_EQ(readAll(dir / ".00000000.tmp"), "theirs");
  EXPECT_EQ(namesIn(dir.path()), (std::set<std::string>{"file.txt", ".00000000.tmp"}));
}

TEST(XpFileOperationIsEnableReadWrite, NeedsAnExistingWritableFile) {
  TempDir dir;
  std::string file = dir.writeFile("file.txt", "x");
  std::string folder = dir.makeDir("folder");
  EXPECT_TRUE(XpFileOperation::IsEnableReadWrite(xs(file)));
  // A folder is refused even though it exists and is writable.
  EXPECT_FALSE(XpFileOperation::IsEnableReadWrite(xs(folder)));
  EXPECT_FALSE(XpFileOperation::IsEnableReadWrite(xs(dir / "missing")));
  EXPECT_FALSE(exists(dir / "missing"));
  // Checking neither creates a missing file nor truncates an existing one.
  EXPECT_EQ(readAll(file), "x");
}

TEST(XpFileOperationAttributes, HiddenIsTheNameAndCannotBeSet) {
  TempDir dir;
  std::string file = dir.writeFile("file.txt", "x");
  EXPECT_EQ(XpFileOperation::SetHidden(xs(file), true), xperrFileNotSupported);
  EXPECT_EQ(XpFileOperation::SetHidden(xs(file), false), xperrFileNotSupported);
  // Both setting and clearing are refused, and the file keeps its name.
  EXPECT_EQ(namesIn(dir.path()), (std::set<std::string>{"file.txt"}));
}

TEST(XpFileOperationAttributes, ReadOnlyIsTheFlagIsReadOnlyReads) {
  TempDir dir;
  std::string file = dir.writeFile("file.txt", "x");
  // A missing path fails with the attribute error rather than a not-found code.
  EXPECT_EQ(XpFileOperation::SetReadOnly(xs(dir / "missing"), false), xperrFileAttributeFailed);
  // Asking for the state the file has needs no privilege.
  EXPECT_EQ(XpFileOperation::SetReadOnly(xs(file), false), xperrOk);
  EXPECT_FALSE(XpFileOperation::IsReadOnly(xs(file)));

  XpErr set = XpFileOperation::SetReadOnly(xs(file), true);
  // Setting the flag can fail for lack of privilege or file system support, and then the rest is
  // skipped rather than failed.
  if (set == xperrFileAttributeFailed) GTEST_SKIP() << "the append-only flag cannot be set here (privilege or file system)";
  ASSERT_EQ(set, xperrOk);
  EXPECT_TRUE(XpFileOperation::IsReadOnly(xs(file)));
  // Once flagged, the file is no longer reported as open for reading and writing.
  EXPECT_FALSE(XpFileOperation::IsEnableReadWrite(xs(file)));
  EXPECT_EQ(XpFileOperation::SetReadOnly(xs(file), false), xperrOk);  // before TempDir has to remove it
  EXPECT_FALSE(XpFileOperation::IsReadOnly(xs(file)));
}

TEST(XpFileOperationGetTotalSize, SumsSizesCountingMissingAsMinusOne) {
  TempDir dir;
  std::string a = dir.writeFile("a", "abc");
  std::string b = dir.writeFile("b", "defgh");
  EXPECT_EQ(XpFileOperation::getTotalSize({xs(a), xs(b)}), 8u);
  // A missing file adds -1, so 3 + 5 - 1 = 7.
  EXPECT_EQ(XpFileOperation::getTotalSize({xs(a), xs(b), xs(dir / "missing")}), 7u);
  // An empty list sums to 0.
  EXPECT_EQ(XpFileOperation::getTotalSize({}), 0u);
}

TEST(XpFileOperationMakeDir, MakesOneLevel) {
  TempDir dir;
  std::string file = dir.writeFile("file", "x");
  dir.makeDir("existing");
  struct Case {
    std::string path;
    XpErr result;
  };
  // A parent that is missing or is a file both give the folder-not-found code, and neither creates
  // anything.
  const Case cases[] = {
      {dir / "new", xperrOk},
      {dir / "existing", xperrFileExists},
      {dir / "missing/new", xperrFileDirNotFound},
      {file + "/new", xperrFileDirNotFound},  // a file on the way
  };
  for (const Case& c : cases) {
    EXPECT_EQ(XpFileOperation::MakeDir(xs(c.path)), c.result) << c.path;
  }
  EXPECT_TRUE(isDir(dir / "new"));
  EXPECT_FALSE(exists(dir / "missing"));
  struct stat info;
  ASSERT_EQ(::stat((dir / "new").c_str(), &info), 0);
  // umask can only be read by setting it, so it is set to 0 and at once restored; with a mask of
  // 022 the new folder's mode is 0755.
  mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(info.st_mode & 0777, 0755u & ~mask);
}

TEST(XpFileOperationMakeDirRecursively, MakesEveryMissingLevel) {
  TempDir dir;
  std::string file = dir.writeFile("file", "x");
  struct Case {
    std::string path;
    XpErr result;
  };
  // Rows run in order: the third makes the whole chain, so the fourth and fifth find it; a path
  // ending in a slash makes its missing levels and then reports the last one as existing.
  const Case cases[] = {
      {"relative/d1", xperrFileInvalidPath},
      {"", xperrFileInvalidPath},
      {dir / "d1/d2/d3", xperrOk},
      {dir / "d1/d2/d3", xperrFileExists},  // the whole chain exists
      {dir / "d1/d2/", xperrFileExists},
      {dir / "d1/x/y/", xperrFileExists},  // made, but the final '/' asks for it again
      {file + "/a/b", xperrFileDirNotFound},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(XpFileOperation::MakeDirRecursively(xs(c.path)), c.result) << c.path;
  }
  EXPECT_TRUE(isDir(dir / "d1/d2/d3"));
  EXPECT_TRUE(isDir(dir / "d1/x/y"));
  // A relative path is refused before anything is made in the working directory.
  EXPECT_FALSE(exists("relative"));
}

}  // namespace
