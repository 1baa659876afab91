/*
 * Runs XpDir against a real temporary tree: enumeration with kind filters and name patterns, the
 * StartEnum/EnumNext/FinishEnum lifecycle, recursive sizes and counts, links and hidden names,
 * dates, and XpFileOperation::IsFileAvailableNoExt. enumerate() drains one enumeration into a
 * sorted list of full paths and kinds, so results compare regardless of reading order. Every test
 * builds the same small tree in SetUp, whose file sizes are used in the sums.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "TempDir.h"
#include "XpDir.h"
#include "XpFile.h"
#include "XpFileOperation.h"

namespace {

// Ordered by path only, while equality also compares the kind, so a wrong kind still fails the
// comparison.
struct Entry {
  std::string path;
  bool isDir;
  bool operator<(const Entry& other) const { return path < other.path; }
  bool operator==(const Entry& other) const { return path == other.path && isDir == other.isDir; }
};

// All entries of one enumeration, sorted (the reader's order is not fixed);
// bounded so that a fault cannot loop for ever.
std::vector<Entry> enumerate(const XpDir& dir, XpAbstractDir::enumType filter, const char* pattern) {
  std::vector<Entry> result;
  // A refused start yields an empty list.
  if (dir.StartEnum(filter, pattern) != xperrOk) return result;
  for (int i = 0; i < 1000; ++i) {
    XpSharedPtr<XpAbstractFSObj> entry = dir.EnumNext();
    if (!entry) break;
    bool isDir = entry->IsDir();
    // An entry reporting IsDir must be an XpDir, and any other entry must be an XpFile.
    EXPECT_EQ(isDir, dynamic_cast<XpDir*>(entry.get()) != nullptr);
    EXPECT_EQ(!isDir, dynamic_cast<XpFile*>(entry.get()) != nullptr);
    result.push_back({std::string(entry->GetIdentifier().GetBuffer()), isDir});
  }
  // FinishEnum must succeed even after the entries ran out.
  EXPECT_EQ(dir.FinishEnum(), xperrOk);
  std::sort(result.begin(), result.end());
  return result;
}

class XpDirExample : public ::testing::Test {
 protected:
  // Top level holds a.txt (5 bytes), b.log (3) and folder c. Inside c are inner.bin (7) and d/deep
  // (2), so all files together come to 17 bytes.
  void SetUp() override {
    dir_.writeFile("a.txt", "12345");
    dir_.writeFile("b.log", "123");
    dir_.writeFile("c/inner.bin", "1234567");
    dir_.writeFile("c/d/deep", "12");
  }
  TempDir dir_;
};

TEST_F(XpDirExample, Filters) {
  XpDir dir(dir_.path().c_str());
  const std::string a = dir_ / "a.txt", b = dir_ / "b.log", c = dir_ / "c";
  struct Case {
    XpAbstractDir::enumType filter;
    const char* pattern;
    std::vector<Entry> expected;
  } cases[] = {
      {XpAbstractDir::enumFiles, "", {{a, false}, {b, false}}},
      {XpAbstractDir::enumDirs, "", {{c, true}}},
      {XpAbstractDir::enumAll, "", {{a, false}, {b, false}, {c, true}}},
      {XpAbstractDir::enumFiles | XpAbstractDir::enumNameHead, "a", {{a, false}}},
      {XpAbstractDir::enumFiles | XpAbstractDir::enumNameTail, ".log", {{b, false}}},
      {XpAbstractDir::enumFiles | XpAbstractDir::enumNameEqual, "A.txt", {}},
      {XpAbstractDir::enumFiles | XpAbstractDir::enumNameEqual, "a.txt", {{a, false}}},
      {XpAbstractDir::enumAll | XpAbstractDir::enumNameEqual | XpAbstractDir::enumNameHead, "c", {{c, true}}},
      {XpAbstractDir::enumDirs | XpAbstractDir::enumNameHead, "a", {}},
      {XpAbstractDir::enumAll | XpAbstractDir::enumNameTail, "a.txt.longer", {}},
      {0, "", {}},
  };
  // Only top-level entries appear, never c's contents. Name matching is case-sensitive, head and
  // tail combine with a kind filter, equal plus head still matches "c", a pattern longer than the
  // name matches nothing, and filter 0 yields nothing.
  for (const Case& c : cases) {
    EXPECT_EQ(enumerate(dir, c.filter, c.pattern), c.expected) << "filter " << c.filter << " pattern " << c.pattern;
  }
}

TEST_F(XpDirExample, EnumerationLifecycle) {
  XpDir dir(dir_.path().c_str());
  // Before any StartEnum there is no handle: FinishEnum says so and EnumNext yields nothing.
  EXPECT_EQ(dir.FinishEnum(), xperrFileInvalidHandle);
  EXPECT_FALSE(dir.EnumNext());
  ASSERT_EQ(dir.StartEnum(XpAbstractDir::enumAll, ""), xperrOk);
  int seen = 0;
  for (int i = 0; i < 10 && dir.EnumNext(); ++i) ++seen;
  // The three top-level entries; after them EnumNext keeps yielding nothing.
  EXPECT_EQ(seen, 3);
  EXPECT_FALSE(dir.EnumNext());
  EXPECT_FALSE(dir.EnumNext());
  EXPECT_EQ(dir.FinishEnum(), xperrOk);
  EXPECT_EQ(dir.FinishEnum(), xperrFileInvalidHandle);

  // A new StartEnum replaces one in progress; SetPath ends it.
  ASSERT_EQ(dir.StartEnum(XpAbstractDir::enumAll, ""), xperrOk);
  ASSERT_TRUE(dir.EnumNext());
  // The first entry after restarting with enumDirs is a folder, so the earlier enumeration was
  // dropped rather than continued.
  ASSERT_EQ(dir.StartEnum(XpAbstractDir::enumDirs, ""), xperrOk);
  XpSharedPtr<XpAbstractFSObj> only = dir.EnumNext();
  ASSERT_TRUE(only);
  EXPECT_TRUE(only->IsDir());
  dir.SetPath((dir_ / "c").c_str());
  EXPECT_EQ(dir.FinishEnum(), xperrFileInvalidHandle);

  struct Case {
    std::string path;
  } refused[] = {{dir_ / "missing"}, {dir_ / "a.txt"}, {""}};
  for (const Case& c : refused) {
    XpDir bad(c.path.c_str());
    // A missing path, a file and an empty path are all refused with xperrNoMemory. Size and count
    // then report -1 and 0.
    EXPECT_EQ(bad.StartEnum(XpAbstractDir::enumAll, ""), xperrNoMemory) << c.path;
    EXPECT_FALSE(bad.EnumNext());
    EXPECT_EQ(bad.FinishEnum(), xperrFileInvalidHandle);
    EXPECT_EQ(bad.GetSize(), -1);
    EXPECT_EQ(bad.GetCountOfObjects(true), 0u);
  }
}

TEST_F(XpDirExample, EntriesOutliveTheDirectoryObject) {
  XpSharedPtr<XpAbstractFSObj> kept;
  {
    XpDir dir(dir_.path().c_str());
    ASSERT_EQ(dir.StartEnum(XpAbstractDir::enumFiles | XpAbstractDir::enumNameEqual, "a.txt"), xperrOk);
    kept = dir.EnumNext();
  }
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->GetSize(), 5);
  // An entry stays usable after its XpDir is destroyed, and its visible name drops the extension.
  EXPECT_EQ(std::string(kept->GetVisibleName().GetBuffer()), "a");
}

TEST_F(XpDirExample, SizesAndCounts) {
  XpDir dir(dir_.path().c_str());
  EXPECT_EQ(dir.GetSize(), 5 + 3 + 7 + 2);
  EXPECT_EQ(dir.GetCountOfObjects(false), 3u);
  // Without recursion the count is 3 (a.txt, b.log, c).
  EXPECT_EQ(dir.GetCountOfObjects(true), 3u + 2u + 1u);  // c holds inner.bin and d, d holds deep
  XpDir empty(dir_.makeDir("empty").c_str());
  EXPECT_EQ(empty.GetSize(), 0);
  EXPECT_EQ(empty.GetCountOfObjects(true), 0u);
  // GetSize and GetCountOfObjects replace an enumeration in progress.
  ASSERT_EQ(dir.StartEnum(XpAbstractDir::enumAll, ""), xperrOk);
  // The count is 4 because the folder made for "empty" lies inside this tree. The FinishEnum
  // result shows that the enumeration started above is gone.
  EXPECT_EQ(dir.GetCountOfObjects(false), 4u);  // "empty" now too
  EXPECT_EQ(dir.FinishEnum(), xperrFileInvalidHandle);
}

TEST_F(XpDirExample, LinksAreFilesAndHiddenNamesAppear) {
  ASSERT_EQ(::symlink((dir_ / "c").c_str(), (dir_ / "link-to-c").c_str()), 0);
  ASSERT_EQ(::symlink((dir_ / "gone").c_str(), (dir_ / "dangling").c_str()), 0);
  dir_.writeFile(".dot", "1");
  XpDir dir(dir_.path().c_str());
  // A link to a folder is not listed as a folder, even though its target is one.
  std::vector<Entry> dirs = enumerate(dir, XpAbstractDir::enumDirs, "");
  ASSERT_EQ(dirs.size(), 1u);
  EXPECT_EQ(dirs[0].path, dir_ / "c");
  std::vector<Entry> files = enumerate(dir, XpAbstractDir::enumFiles, "");
  std::vector<Entry> expected = {{dir_ / ".dot", false}, {dir_ / "a.txt", false}, {dir_ / "b.log", false},
                                 {dir_ / "dangling", false}, {dir_ / "link-to-c", false}};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(files, expected);
  // The link to c counts with c's size as a folder sees it (stat follows),
  // the dangling one is skipped; recursion never follows links.
  EXPECT_EQ(dir.GetCountOfObjects(true), 6u + 3u);
  EXPECT_EQ(dir.GetSize(), 5 + 3 + 7 + 2 + 1 + XpFile::GetSize((dir_ / "c").c_str()));
}

TEST_F(XpDirExample, NamesDatesAndKinds) {
  XpDir dir((dir_ / "c").c_str());
  EXPECT_EQ(std::string(dir.GetVisibleName().GetBuffer()), "c");
  EXPECT_TRUE(dir.IsDir());
  EXPECT_FALSE(dir.IsFile());
  EXPECT_FALSE(dir.IsHidden());
  EXPECT_FALSE(dir.IsReadOnly());
  XpDateTime creation, modified;
  // Any output may be null; only the ones given are filled.
  ASSERT_EQ(dir.GetDateTime(&creation, &modified, nullptr), xperrOk);
  EXPECT_TRUE(creation.IsValid());
  EXPECT_LE(creation, modified);
  XpDateTime stamp(2015, 6, 7, 8, 9, 10);
  ASSERT_EQ(dir.SetDateTime(nullptr, &stamp, nullptr), xperrOk);
  EXPECT_EQ(dir.GetLastModifiedDateTime(), stamp);
  // Passing no times at all still succeeds.
  EXPECT_EQ(dir.SetDateTime(nullptr, nullptr, nullptr), xperrOk);
  // Paths that name nothing cannot be resolved; the outputs stay as they were.
  dir_.writeFile("plain", "");
  // These cover a missing name, a path below a plain file, and the empty path.
  for (const std::string& path : {dir_ / "missing", dir_ / "plain/below", std::string()}) {
    SCOPED_TRACE(path);
    XpDir missing(path.c_str());
    XpDateTime untouched(3.0);
    EXPECT_EQ(missing.GetDateTime(&untouched, nullptr, nullptr), xperrPathUnresolved);
    EXPECT_DOUBLE_EQ(static_cast<double>(untouched), 3.0);
    EXPECT_EQ(missing.SetDateTime(&stamp, nullptr, nullptr), xperrFailed);
  }
}

// A file counts when its name, without extension, is a prefix of a name in the folder: "a.doc"
// matches a.txt and "b" matches b.log. "c.txt" fails because c is a folder, and a relative or
// slash-ended path fails.
TEST_F(XpDirExample, IsFileAvailableNoExt) {
  dir_.writeFile("report-old.pdf", "");
  struct Case {
    std::string path;
    bool expected;
  } cases[] = {
      {dir_ / "report.txt", true},  // a prefix test: report-old.pdf counts
      {dir_ / "a.doc", true},       {dir_ / "b", true},   {dir_ / "c.txt", false},  // c is a folder
      {dir_ / "zzz.txt", false},    {dir_ / "missing/a.txt", false}, {"a.txt", false},
      {dir_ / ".profile", false},  // no empty prefix that every file would match
      {dir_ / ".dot", true},        {dir_.path() + "/", false},
  };
  // Written after the table is built but before it is checked, so ".dot" must find this file.
  dir_.writeFile(".dot", "");
  for (const Case& c : cases) EXPECT_EQ(XpFileOperation::IsFileAvailableNoExt(c.path.c_str()), c.expected) << c.path;
}

}  // namespace
