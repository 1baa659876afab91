/*
 * Integration tests for FSPathMakeRef, the AskFinder duplicate and move requests, the
 * XpFileOperation copy, move and remove calls, and the trash with its numbered names and
 * .trashinfo records. The fixture points HOME and XDG_DATA_HOME into a TempDir through
 * XpPlatformServices, so the trash lives at data/Trash under that folder. snapshot captures a
 * whole tree as a map, which lets a refused request be shown to change nothing. A wrapping
 * FileManager can be installed so that folder moves copy instead, which shows which sources the
 * clean-up removes afterwards.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "AskFinder.h"
#include "NSStringStandIn.h"
#include "TempDir.h"
#include "XpFileOperation.h"
#include "XpPlatformServices.h"
#include "platform/Environment.h"
#include "platform/FileManager.h"

namespace {

// Reads the file in binary mode; a file that cannot be opened gives an empty string.
std::string contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// lstat does not follow links, so a link to nothing still counts as present.
bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// Converts each path to XpStringT<char>, the element type the XpFileOperation calls take.
std::vector<XpStringT<char>> xpPaths(const std::vector<std::string>& paths) {
  std::vector<XpStringT<char>> out;
  for (const auto& p : paths) out.emplace_back(p.c_str());
  return out;
}

// Every file below `root` (relative path -> contents), folders as "<dir>".
std::map<std::string, std::string> snapshot(const std::string& root) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  // With the error_code forms, a missing root ends the loop at once and yields an empty map.
  // increment(ec) stops at the first error instead of throwing.
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    std::string rel = std::filesystem::relative(it->path(), root).string();
    out[rel] = it->is_directory() ? "<dir>" : contents(it->path().string());
  }
  return out;
}

// Each test runs against its own temporary folder as the data home (where
// the trash lives) with the system's file manager, and puts the process's
// services back afterwards.
class XpFinderTrash : public ::testing::Test {
 protected:
  void SetUp() override {
    XpPlatformServices::SetFileManager(nullptr);
    // Only HOME and XDG_DATA_HOME are given. The trash folders checked below sit under
    // XDG_DATA_HOME at data/Trash.
    XpPlatformServices::SetEnvironment(platform::Environment(std::map<std::string, std::string>{
        {"HOME", dir_ / "home"}, {"XDG_DATA_HOME", dir_ / "data"}}));
  }
  void TearDown() override {
    XpPlatformServices::SetFileManager(nullptr);
    XpPlatformServices::SetEnvironment(std::nullopt);
  }
  // Items that go to the trash land in files, and their records land in info.
  std::string trashFiles() const { return dir_ / "data/Trash/files"; }
  std::string trashInfo() const { return dir_ / "data/Trash/info"; }

  TempDir dir_;
};

TEST_F(XpFinderTrash, RefsExistOnlyForExistingItems) {
  std::string file = dir_.writeFile("a/file.txt", "x");
  FSRef ref;
  bool isDir = true;
  // The path with ".." and "." must come back in its plain form, with isDir set to false.
  ASSERT_TRUE(FSPathMakeRef((dir_ / "a/../a/./file.txt").c_str(), &ref, &isDir));
  EXPECT_EQ(ref.path, file);
  EXPECT_FALSE(isDir);
  // The trailing slash is dropped from the stored path.
  ASSERT_TRUE(FSPathMakeRef((dir_ / "a/").c_str(), &ref, &isDir));
  EXPECT_EQ(ref.path, dir_ / "a");
  EXPECT_TRUE(isDir);
  // Each failing call must leave the FSRef as it was. A missing leaf, a missing parent, an empty
  // string and a null pointer all return false without writing to it.
  FSRef untouched{"unchanged"};
  EXPECT_FALSE(FSPathMakeRef((dir_ / "a/missing").c_str(), &untouched));
  EXPECT_FALSE(FSPathMakeRef((dir_ / "missing/file.txt").c_str(), &untouched));
  EXPECT_FALSE(FSPathMakeRef("", &untouched));
  EXPECT_FALSE(FSPathMakeRef(nullptr, &untouched));
  EXPECT_EQ(untouched.path, "unchanged");
}

TEST_F(XpFinderTrash, RequestsThatCannotBeDoneChangeNothing) {
  std::string a = dir_.writeFile("src/a.txt", "A");
  std::string b = dir_.writeFile("src/b/inner.txt", "B");
  std::string file = dir_.writeFile("not-a-folder", "file");
  dir_.writeFile("into/a.txt", "old A");
  struct Case {
    const char* what;
    std::vector<std::string> items;
    std::string destination;
  };
  // Each case has one item that cannot be handled. moveFiles and copyFiles must both fail before
  // touching anything, including the valid items listed ahead of the bad one. In the third case
  // into/a.txt keeps "old A" even though a.txt comes first.
  const Case cases[] = {
      {"destination is a file", {a, dir_ / "src/b"}, file},
      {"destination is missing", {a}, dir_ / "nowhere"},
      {"a source is missing", {a, dir_ / "src/missing.txt", dir_ / "src/b"}, dir_ / "into"},
  };
  auto before = snapshot(dir_.path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(XpFileOperation::moveFiles(xpPaths(c.items), c.destination.c_str()), xperrFileMoveFailed);
    EXPECT_EQ(XpFileOperation::copyFiles(xpPaths(c.items), c.destination.c_str()), xperrFileCopyFailed);
    EXPECT_EQ(snapshot(dir_.path()), before);
  }

  // The requests themselves: a destination that is no folder, and a taken
  // name when replacing is not asked for.
  FSRef aRef, intoRef, fileRef;
  ASSERT_TRUE(FSPathMakeRef(a.c_str(), &aRef));
  ASSERT_TRUE(FSPathMakeRef((dir_ / "into").c_str(), &intoRef));
  ASSERT_TRUE(FSPathMakeRef(file.c_str(), &fileRef));
  // With true, which asks for replacing, the request is refused because fileRef names a file. With
  // false and intoRef it is refused because into/a.txt already exists. An empty FSRef as
  // destination is refused as well.
  EXPECT_FALSE(AskFinder::DuplicateItem({aRef}, fileRef, true));
  EXPECT_FALSE(AskFinder::MoveItem({aRef}, fileRef, true));
  EXPECT_FALSE(AskFinder::DuplicateItem({aRef}, intoRef, false));
  EXPECT_FALSE(AskFinder::MoveItem({aRef}, intoRef, false));
  EXPECT_FALSE(AskFinder::MoveItem({aRef}, FSRef{}, true));
  EXPECT_EQ(snapshot(dir_.path()), before);
}

TEST_F(XpFinderTrash, CopiesAndMovesSeveralItemsIntoAFolderReplacing) {
  std::vector<std::string> items = {dir_.writeFile("src/one.txt", "new one"), dir_ / "src/two",
                                    dir_.writeFile("src/three.txt", "new three")};
  dir_.writeFile("src/two/inner.txt", "new two");
  dir_.writeFile("into/one.txt", "old one");
  dir_.writeFile("into/two/old.txt", "old two");
  dir_.writeFile("into/other.txt", "other");

  // copyFiles replaces existing items by name. into/two loses old.txt, so a replaced folder is
  // swapped whole rather than merged. into/other.txt, which no item names, stays.
  ASSERT_EQ(XpFileOperation::copyFiles(xpPaths(items), (dir_ / "into").c_str()), xperrOk);
  for (const auto& item : items) EXPECT_TRUE(exists(item)) << item;
  const std::map<std::string, std::string> expected = {{"one.txt", "new one"},   {"two", "<dir>"},
                                                       {"two/inner.txt", "new two"}, {"three.txt", "new three"},
                                                       {"other.txt", "other"}};
  EXPECT_EQ(snapshot(dir_ / "into"), expected);

  // Putting old.txt back makes the move replace the whole folder again. Afterwards the sources are
  // gone and the folder matches what the copy left.
  dir_.writeFile("into/two/old.txt", "old again");
  ASSERT_EQ(XpFileOperation::moveFiles(xpPaths(items), (dir_ / "into").c_str()), xperrOk);
  for (const auto& item : items) EXPECT_FALSE(exists(item)) << item;
  EXPECT_EQ(snapshot(dir_ / "into"), expected);

  // Through the container forms with the interactive flag.
  std::list<XpStringT<char>> back = {(dir_ / "into/one.txt").c_str()};
  // src/one.txt was moved away above, so this copy creates it again from into/one.txt.
  ASSERT_EQ(XpFileOperation::CopyFiles(back, (dir_ / "src").c_str(), true, nullptr), xperrOk);
  EXPECT_EQ(contents(dir_ / "src/one.txt"), "new one");
}

TEST_F(XpFinderTrash, AnItemMovedIntoItsOwnFolderStays) {
  std::string file = dir_.writeFile("here/stay.txt", "keep");
  // Moving a file into the folder it already sits in reports success and keeps the file and its
  // content.
  ASSERT_EQ(XpFileOperation::moveFiles(xpPaths({file}), (dir_ / "here").c_str()), xperrOk);
  EXPECT_EQ(contents(file), "keep");
}

TEST_F(XpFinderTrash, TrashPathIsTheTrashFilesFolder) {
  NSAutoreleaseScope scope;
  // The returned NSString belongs to the autorelease scope. The call must also create the info
  // folder next to files.
  NSString* trash = getTrashPath();
  ASSERT_NE(trash, nullptr);
  EXPECT_STREQ(trash->UTF8String(), trashFiles().c_str());
  struct stat st {};
  ASSERT_EQ(::stat(trashInfo().c_str(), &st), 0);

  // A regular file at the XDG_DATA_HOME path leaves no way to create the trash folders.
  // getTrashPath then returns null, and both trash removals fail with the item left in place.
  dir_.writeFile("blocked", "a file where the data folder should be");
  XpPlatformServices::SetEnvironment(platform::Environment(std::map<std::string, std::string>{
      {"HOME", dir_ / "home"}, {"XDG_DATA_HOME", dir_ / "blocked"}}));
  EXPECT_EQ(getTrashPath(), nullptr);
  std::string item = dir_.writeFile("item.txt", "x");
  EXPECT_EQ(XpFileOperation::removeFileToRecycleBin(item.c_str()), xperrFileRemoveFailed);
  EXPECT_EQ(XpFileOperation::removeFiles(xpPaths({item}), true), xperrFileRemoveFailed);
  EXPECT_TRUE(exists(item));
}

TEST_F(XpFinderTrash, TrashNamesTakeTheFirstFreeNumber) {
  struct Case {
    const char* what;
    std::vector<std::string> inFiles;  // names already in the trash
    std::vector<std::string> inInfo;   // records without an item
    const char* item;
    const char* expected;
  };
  // Taken names are numbered as stem(n).ext from 1, using the first n that neither files nor info
  // holds. A record alone in info takes the name. A folder is stored under its own name, without
  // the trailing slash.
  const Case cases[] = {
      {"free name", {}, {}, "report.txt", "report.txt"},
      {"two taken", {"report.txt", "report(1).txt"}, {}, "report.txt", "report(2).txt"},
      {"a record alone takes the name", {"report.txt"}, {"report(1).txt"}, "report.txt", "report(2).txt"},
      {"without extension", {"notes"}, {}, "notes", "notes(1)"},
      {"a folder", {"album"}, {}, "album/", "album(1)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets its own TempDir and environment, so trash contents from an earlier case
    // cannot shift the numbering.
    TempDir dir;
    XpPlatformServices::SetEnvironment(platform::Environment(std::map<std::string, std::string>{
        {"HOME", dir / "home"}, {"XDG_DATA_HOME", dir / "data"}}));
    for (const auto& name : c.inFiles) dir.writeFile("data/Trash/files/" + name, "earlier " + name);
    for (const auto& name : c.inInfo) dir.writeFile("data/Trash/info/" + name + ".trashinfo", "[Trash Info]\n");
    // In the folder case the item is a folder holding in.txt. writeFile then returns a path other
    // than itemPath, and the content check below uses that difference to read in.txt inside the
    // stored folder.
    std::string item = std::string(c.item).ends_with("/") ? dir.writeFile(std::string(c.item) + "in.txt", "mine")
                                                          : dir.writeFile(c.item, "mine");
    std::string itemPath = dir / c.item;
    ASSERT_EQ(XpFileOperation::removeFileToRecycleBin(itemPath.c_str()), xperrOk);
    EXPECT_FALSE(exists(itemPath));
    std::string stored = dir / (std::string("data/Trash/files/") + c.expected);
    EXPECT_TRUE(exists(stored)) << stored;
    EXPECT_EQ(contents(item == itemPath ? stored : stored + "/in.txt"), "mine");
    std::string record = contents(dir / (std::string("data/Trash/info/") + c.expected + ".trashinfo"));
    // The record holds the original path without a trailing slash, followed by a DeletionDate
    // line. rfind at 0 checks only the prefix, because the date changes from run to run.
    std::string original = itemPath.ends_with("/") ? itemPath.substr(0, itemPath.size() - 1) : itemPath;
    EXPECT_EQ(record.rfind("[Trash Info]\nPath=" + original + "\nDeletionDate=", 0), 0u) << record;
    // The new item never overwrites an item already in the trash.
    for (const auto& name : c.inFiles) EXPECT_EQ(contents(dir / ("data/Trash/files/" + name)), "earlier " + name);
  }
}

TEST_F(XpFinderTrash, RemoveFilesTrashesOrDeletesEachItem) {
  std::string a = dir_.writeFile("docs/a.txt", "A");
  std::string b = dir_.writeFile("docs/b.txt", "B");
  std::string c = dir_.writeFile("other/c.txt", "C");
  dir_.writeFile("data/Trash/files/a.txt", "earlier a");
  // An empty list succeeds and does nothing.
  EXPECT_EQ(XpFileOperation::removeFiles({}, true), xperrOk);

  // A missing item stops the whole request.
  EXPECT_EQ(XpFileOperation::removeFiles(xpPaths({a, dir_ / "docs/missing.txt"}), true), xperrFileRemoveFailed);
  EXPECT_TRUE(exists(a));

  // a.txt is already in the trash, so the new one is stored as a(1).txt. b and c come from
  // different folders and keep their names.
  ASSERT_EQ(XpFileOperation::removeFiles(xpPaths({a, b, c}), true), xperrOk);
  for (const auto& p : {a, b, c}) EXPECT_FALSE(exists(p)) << p;
  EXPECT_EQ(contents(trashFiles() + "/a(1).txt"), "A");
  EXPECT_EQ(contents(trashFiles() + "/b.txt"), "B");
  EXPECT_EQ(contents(trashFiles() + "/c.txt"), "C");
  EXPECT_TRUE(exists(trashInfo() + "/c.txt.trashinfo"));

  // Without the trash: removed for good, stopping at the first failure.
  std::string d = dir_.writeFile("docs/d.txt", "D");
  std::string e = dir_.writeFile("docs/e.txt", "E");
  // d is deleted before the missing item stops the request, so e is left in place. With the flag
  // false, nothing reaches the trash.
  EXPECT_NE(XpFileOperation::removeFiles(xpPaths({d, dir_ / "docs/missing.txt", e}), false), xperrOk);
  EXPECT_FALSE(exists(d));
  EXPECT_TRUE(exists(e));
  EXPECT_EQ(XpFileOperation::removeFiles(xpPaths({e}), false), xperrOk);
  EXPECT_FALSE(exists(e));
  EXPECT_FALSE(exists(trashFiles() + "/d.txt"));
}

// A file manager whose folder move copies instead (as a move between
// volumes may end), spoiling the copies of the names given.
class CopyingFileManager : public platform::FileManager {
 public:
  // Every call is passed on to the wrapped manager except moveItemsInto, which copies and then
  // adds "+" to the copies named in spoiled_, so those copies differ from their sources. Only a
  // reference to the real manager is kept, so it must outlive this wrapper.
  CopyingFileManager(platform::FileManager& real, std::set<std::string> spoiled)
      : real_(real), spoiled_(std::move(spoiled)) {}
  bool copyItem(const std::string& from, const std::string& to) override { return real_.copyItem(from, to); }
  bool moveItem(const std::string& from, const std::string& to) override { return real_.moveItem(from, to); }
  bool replaceItem(const std::string& from, const std::string& to) override { return real_.replaceItem(from, to); }
  bool copyItemsInto(const std::vector<std::string>& items, const std::string& folder) override {
    return real_.copyItemsInto(items, folder);
  }
  bool moveItemsInto(const std::vector<std::string>& items, const std::string& folder) override {
    // A failed copy reports the move as failed. Each name is the text after the last slash; a path
    // with no slash uses the whole string, because npos + 1 wraps to 0.
    if (!real_.copyItemsInto(items, folder)) return false;
    for (const auto& item : items) {
      std::string name = item.substr(item.find_last_of('/') + 1);
      // Append mode adds one byte, so the spoiled copy is longer than its source.
      if (spoiled_.count(name) != 0) std::ofstream(folder + "/" + name, std::ios::app) << "+";
    }
    return true;
  }
  std::string trashFilesFolder() override { return real_.trashFilesFolder(); }
  bool trashItem(const std::string& path, const std::string& name) override { return real_.trashItem(path, name); }

 private:
  platform::FileManager& real_;
  std::set<std::string> spoiled_;
};

TEST_F(XpFinderTrash, AMoveThatCopiedRemovesOnlyCompleteSources) {
  // The real manager is built from the environment the fixture set, so it uses the same trash
  // folders. It must stay alive while installed, and TearDown uninstalls it.
  auto real = platform::makeFileManager(XpPlatformServices::GetEnvironment());
  CopyingFileManager copying(*real, {"short.txt"});
  XpPlatformServices::SetFileManager(&copying);
  std::string complete = dir_.writeFile("src/complete.txt", "same size");
  std::string shorter = dir_.writeFile("src/short.txt", "cut short");
  std::string folder = dir_.makeDir("src/folder");
  dir_.writeFile("src/folder/inner.txt", "inner");
  dir_.makeDir("into");

  // moveFiles reports success but removes only sources whose copy was left as it was. complete.txt
  // is gone, while short.txt, whose copy gained a byte, stays beside that longer copy.
  ASSERT_EQ(XpFileOperation::moveFiles(xpPaths({complete, shorter, folder}), (dir_ / "into").c_str()), xperrOk);
  EXPECT_FALSE(exists(complete));
  EXPECT_EQ(contents(dir_ / "into/complete.txt"), "same size");
  EXPECT_EQ(contents(shorter), "cut short");
  EXPECT_EQ(contents(dir_ / "into/short.txt"), "cut short+");
  // Folders are not files: the clean-up leaves them.
  EXPECT_EQ(contents(folder + "/inner.txt"), "inner");
  EXPECT_EQ(contents(dir_ / "into/folder/inner.txt"), "inner");
}

}  // namespace
