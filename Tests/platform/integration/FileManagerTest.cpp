/*
 * Integration tests for the platform FileManager against the real filesystem: copying, moving,
 * replacing, copying or moving items into folders, and trashing. Each test builds items in a
 * TempDir and makes a manager whose HOME and XDG_DATA_HOME point inside that folder. It then calls
 * the manager and compares describeTree snapshots, which are path-to-description maps, taken
 * before and after. Refusals are checked by errno and by an unchanged snapshot, and hiddenEntries
 * checks that no dot-named temporaries are left behind. FileSizeLimit makes writes fail partway
 * through a copy, and ShmDir supplies a second volume so that a move has to copy instead of
 * rename.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "TempDir.h"
#include "platform/Environment.h"
#include "platform/FileManager.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps bytes such as the null and 0xff bytes of data.bin unchanged.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Uses lstat, so a dangling link counts as existing, and only the link itself is checked, never
// its target.
bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// Everything below `root` as "relative path" -> kind, mode, times and
// contents (files) or target (links); the root itself under "". Folder
// times are left out with `folderTimes` false, for operations that add and
// take away temporaries (which a folder's times record).
std::map<std::string, std::string> describeTree(const std::string& root, bool folderTimes = true) {
  // A std::map keyed by relative path gives a sorted result, so two snapshots compare equal
  // whatever order the directories list their entries in.
  std::map<std::string, std::string> out;
  std::function<void(const std::string&, const std::string&)> walk = [&](const std::string& path,
                                                                        const std::string& rel) {
    struct stat st {};
    // A missing path is recorded rather than failing, so a snapshot of something that should not
    // exist still compares.
    if (::lstat(path.c_str(), &st) != 0) {
      out[rel] = "missing";
      return;
    }
    std::ostringstream d;
    // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the type
    // bits. For example, plain.txt from makeTree is described as "640 mtime 1500001000.987654321".
    d << std::oct << (st.st_mode & 07777) << std::dec << " mtime " << st.st_mtim.tv_sec << "." << st.st_mtim.tv_nsec;
    if (S_ISLNK(st.st_mode)) {
      // The stored target text is compared, not what it resolves to, so dangling and relative
      // links describe the same way wherever the tree is copied.
      out[rel] = "link -> " + fs::read_symlink(path).string() + " " + d.str();
    } else if (S_ISREG(st.st_mode)) {
      out[rel] = "file " + d.str() + " [" + readFile(path) + "]";
    } else if (S_ISDIR(st.st_mode)) {
      // Without folder times only a folder's permission bits are kept, so a folder whose
      // temporaries came and went still compares equal.
      out[rel] = "dir " + (folderTimes ? d.str() : std::to_string(st.st_mode & 07777));
      // Names are collected first, so each directory's iterator has finished before the walk
      // descends into the entries.
      std::vector<std::string> names;
      for (const auto& entry : fs::directory_iterator(path)) names.push_back(entry.path().filename().string());
      for (const auto& name : names) walk(path + "/" + name, rel.empty() ? name : rel + "/" + name);
    } else {
      out[rel] = "other " + d.str();
    }
  };
  walk(root, "");
  return out;
}

// Names in `folder` that begin with '.': the file manager's temporaries.
std::vector<std::string> hiddenEntries(const std::string& folder) {
  std::vector<std::string> found;
  // Looks only at the folder's own entries, not below them.
  for (const auto& entry : fs::directory_iterator(folder)) {
    std::string name = entry.path().filename().string();
    if (!name.empty() && name[0] == '.') found.push_back(name);
  }
  return found;
}

void setTimes(const std::string& path, time_t seconds) {
  // The access time (first) and modification time (second) get different nanosecond parts. A copy
  // that swapped them or rounded to whole seconds would change the mtime that describeTree prints.
  const timespec times[2] = {{seconds, 123456789}, {seconds, 987654321}};
  // AT_SYMLINK_NOFOLLOW sets the times of a link itself, which the walk's lstat reads.
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// A tree with files of several modes, nested and read-only folders, links
// (relative, absolute, dangling) and set times; modes and times last.
void makeTree(const TempDir& dir, const std::string& rel) {
  // Order matters here. Contents and links come first, then modes, then times, because adding an
  // entry changes its folder's mtime. Entries therefore get their times before their folders, and
  // the root ("") comes last.
  std::string root = dir.makeDir(rel);
  dir.writeFile(rel + "/plain.txt", "plain contents");
  dir.writeFile(rel + "/script.sh", "#!/bin/sh\necho hi\n");
  dir.writeFile(rel + "/empty", "");
  // The explicit length of 11 takes the literal's 10 bytes plus its terminator, so the leading and
  // trailing null bytes are kept.
  dir.writeFile(rel + "/sub/deeper/data.bin", std::string("\0\1\2binary\xff", 11));
  dir.writeFile(rel + "/locked/inside.txt", "inside a read-only folder");
  ASSERT_EQ(::symlink("plain.txt", (root + "/link-rel").c_str()), 0);
  ASSERT_EQ(::symlink("/nonexistent/target", (root + "/link-dangling").c_str()), 0);
  ASSERT_EQ(::symlink("sub", (root + "/link-to-dir").c_str()), 0);
  ASSERT_EQ(::chmod((root + "/script.sh").c_str(), 0755), 0);
  ASSERT_EQ(::chmod((root + "/plain.txt").c_str(), 0640), 0);
  ASSERT_EQ(::chmod((root + "/empty").c_str(), 0400), 0);
  ASSERT_EQ(::chmod((root + "/sub").c_str(), 0750), 0);
  // Each item gets the next step of 1000 seconds: plain.txt gets 1500001000, and so on up to the
  // root at 1500012000.
  time_t t = 1500000000;
  for (const char* item : {"/plain.txt", "/script.sh", "/empty", "/sub/deeper/data.bin", "/sub/deeper", "/sub",
                           "/locked/inside.txt", "/link-rel", "/link-dangling", "/link-to-dir", "/locked", ""}) {
    setTimes(root + item, t += 1000);
  }
  // locked becomes read-only only after everything is written inside it. Its time is then set
  // again, to 1500013000.
  ASSERT_EQ(::chmod((root + "/locked").c_str(), 0555), 0);
  setTimes(root + "/locked", t + 1000);
}

std::unique_ptr<FileManager> managerIn(const TempDir& dir) {
  // Both variables point inside the test folder, so a trash the manager makes lands at
  // dir/data/Trash and is removed with the folder.
  return makeFileManager(Environment(std::map<std::string, std::string>{
      {"HOME", dir / "home"}, {"XDG_DATA_HOME", dir / "data"}}));
}

// A temporary folder on /dev/shm, for moves between volumes.
class ShmDir {
 public:
  // mkdtemp fills in the XXXXXX in place. If it fails, path_ stays empty, which the tests take as
  // a reason to skip.
  ShmDir() {
    char pattern[] = "/dev/shm/tsl-fm-XXXXXX";
    if (::mkdtemp(pattern) != nullptr) path_ = pattern;
  }
  ~ShmDir() {
    if (path_.empty()) return;
    // Read-only folders a test copied here must be opened up to go.
    std::error_code ec;
    // The error_code overloads keep the destructor from throwing. A 0555 folder copied here, such
    // as locked, must get owner write back before remove_all can delete what is inside it.
    for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      std::error_code ignored;
      // Links are passed over because fs::permissions follows them and would change the folder
      // they point to.
      if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
      }
    }
    fs::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Every case must fail with its errno and leave the tree exactly as it was. Folder times are
// included in the snapshot, so even a temporary that was made and then removed would show up.
TEST(FileManager, RefusesExistingTargetsAndMissingSources) {
  TempDir dir;
  auto fm = managerIn(dir);
  std::string a = dir.writeFile("a.txt", "A");
  std::string b = dir.writeFile("b.txt", "B");
  std::string folder = dir.makeDir("folder");
  dir.writeFile("folder/inner.txt", "inner");
  std::string below = dir.makeDir("folder/sub");

  struct Case {
    const char* what;
    std::function<bool()> call;
    int error;
  };
  // In the list cases the good item a comes before the bad one. An unchanged tree therefore shows
  // the whole list is checked before any item is copied or moved.
  const Case cases[] = {
      {"copy onto a file", [&] { return fm->copyItem(a, b); }, EEXIST},
      {"copy onto a folder", [&] { return fm->copyItem(a, folder); }, EEXIST},
      {"move onto a file", [&] { return fm->moveItem(a, b); }, EEXIST},
      {"move a folder onto a file", [&] { return fm->moveItem(folder, b); }, EEXIST},
      {"copy of nothing", [&] { return fm->copyItem(dir / "missing", dir / "new"); }, ENOENT},
      {"move of nothing", [&] { return fm->moveItem(dir / "missing", dir / "new"); }, ENOENT},
      {"replace with nothing", [&] { return fm->replaceItem(dir / "missing", b); }, ENOENT},
      {"copy into a missing folder", [&] { return fm->copyItem(a, dir / "nowhere/a.txt"); }, ENOENT},
      {"copy of a folder into itself", [&] { return fm->copyItem(folder, dir / "folder/copy"); }, EINVAL},
      {"items into a file", [&] { return fm->copyItemsInto({a}, b); }, ENOTDIR},
      {"items moved into a file", [&] { return fm->moveItemsInto({a}, b); }, ENOTDIR},
      {"items into a missing folder", [&] { return fm->copyItemsInto({a}, dir / "nowhere"); }, ENOENT},
      {"a missing item among others", [&] { return fm->copyItemsInto({a, dir / "missing"}, folder); }, ENOENT},
      {"a missing item moved", [&] { return fm->moveItemsInto({a, dir / "missing"}, folder); }, ENOENT},
      {"a folder into itself", [&] { return fm->copyItemsInto({a, folder}, folder); }, EINVAL},
      {"a folder moved below itself", [&] { return fm->moveItemsInto({a, folder}, below); },
       EINVAL},
  };
  auto before = describeTree(dir.path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Cleared each time so that an errno left over from an earlier case cannot make this one pass.
    errno = 0;
    EXPECT_FALSE(c.call());
    EXPECT_EQ(errno, c.error);
    EXPECT_EQ(describeTree(dir.path()), before);
  }
}

TEST(FileManager, CopiesATreeAsItIs) {
  TempDir dir;
  auto fm = managerIn(dir);
  makeTree(dir, "src");
  dir.makeDir("dst");
  ASSERT_TRUE(fm->copyItem(dir / "src", dir / "dst/copy"));
  // The root is compared too, so the copy's own mode and times must match src's, including the
  // read-only locked folder and its contents.
  EXPECT_EQ(describeTree(dir / "dst/copy"), describeTree(dir / "src"));
  EXPECT_TRUE(hiddenEntries(dir / "dst").empty());

  // Single items: a file and a link (kept as a link).
  ASSERT_TRUE(fm->copyItem(dir / "src/script.sh", dir / "dst/script.sh"));
  EXPECT_EQ(describeTree(dir / "dst/script.sh"), describeTree(dir / "src/script.sh"));
  ASSERT_TRUE(fm->copyItem(dir / "src/link-to-dir", dir / "dst/link"));
  // link-to-dir holds the relative target "sub". Its copy must be a link with the same text and
  // mtime, not a copy of the folder it points to.
  EXPECT_EQ(describeTree(dir / "dst/link"), describeTree(dir / "src/link-to-dir"));
  EXPECT_TRUE(hiddenEntries(dir / "dst").empty());
}

TEST(FileManager, CopiesLargeFilesCompletely) {
  TempDir dir;
  auto fm = managerIn(dir);
  // Larger than any single buffer of the plain loop, with a non-repeating pattern.
  std::string data(5 * 1024 * 1024 + 17, '\0');
  // A multiplicative pattern makes each position's byte depend on its index. A chunk written twice
  // or at the wrong offset then differs, and the extra 17 bytes leave a partial final chunk.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 2654435761u) >> 13);
  std::string src = dir.writeFile("big.bin", data);
  ASSERT_TRUE(fm->copyItem(src, dir / "big-copy.bin"));
  // EXPECT_TRUE of a comparison keeps a failure from printing both 5 MiB strings.
  EXPECT_TRUE(readFile(dir / "big-copy.bin") == data);
}

TEST(FileManager, MovesOnOneVolumeByRenaming) {
  TempDir dir;
  auto fm = managerIn(dir);
  makeTree(dir, "src");
  auto before = describeTree(dir / "src");
  struct stat st {};
  ASSERT_EQ(::lstat((dir / "src/plain.txt").c_str(), &st), 0);
  ASSERT_TRUE(fm->moveItem(dir / "src", dir / "moved"));
  EXPECT_FALSE(exists(dir / "src"));
  EXPECT_EQ(describeTree(dir / "moved"), before);
  struct stat moved {};
  ASSERT_EQ(::lstat((dir / "moved/plain.txt").c_str(), &moved), 0);
  // An unchanged inode shows the move renamed the file instead of copying and deleting it.
  EXPECT_EQ(moved.st_ino, st.st_ino);  // the same file, not a copy
}

struct ReplaceCase {
  const char* what;
  bool newIsFolder;
  bool oldIsFolder;
};

TEST(FileManager, ReplacesFilesAndFolders) {
  const ReplaceCase cases[] = {
      {"file onto file", false, false},
      {"folder onto folder", true, true},
      {"folder onto file", true, false},
      {"file onto folder", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets a fresh folder and manager, so leftovers from one case cannot affect the
    // next.
    TempDir dir;
    auto fm = managerIn(dir);
    if (c.newIsFolder) {
      makeTree(dir, "new");
    } else {
      dir.writeFile("new", "new contents");
    }
    if (c.oldIsFolder) {
      dir.writeFile("target/old-only.txt", "old");
      dir.writeFile("target/deep/old.txt", "old");
    } else {
      dir.writeFile("target", "old contents");
    }
    auto expected = describeTree(dir / "new");
    ASSERT_TRUE(fm->replaceItem(dir / "new", dir / "target"));
    EXPECT_FALSE(exists(dir / "new"));
    EXPECT_EQ(describeTree(dir / "target"), expected);
    // Checked at the top level, where the target lives, so no copy of the old item that was set
    // aside is left there.
    EXPECT_TRUE(hiddenEntries(dir.path()).empty());
  }
}

TEST(FileManager, AFailedReplaceBringsTheOldItemBack) {
  TempDir dir;
  auto fm = managerIn(dir);
  dir.writeFile("new/new.txt", "new");
  dir.writeFile("new/target/old.txt", "old");
  // Folder times are left out because setting the old item aside and bringing it back changes the
  // times of new.
  auto before = describeTree(dir.path(), false);
  // The old item steps aside, then the rename fails (a folder cannot go
  // inside itself): the old item must be back under its name.
  errno = 0;
  EXPECT_FALSE(fm->replaceItem(dir / "new", dir / "new/target"));
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(describeTree(dir.path(), false), before);
}

TEST(FileManager, CopiesAndMovesItemsIntoAFolderReplacing) {
  TempDir dir;
  auto fm = managerIn(dir);
  dir.writeFile("from/one.txt", "new one");
  dir.writeFile("from/two/inner.txt", "new two");
  dir.writeFile("from/three.txt", "new three");
  dir.writeFile("into/one.txt", "old one");
  dir.writeFile("into/two/old.txt", "old two");
  dir.writeFile("into/keep.txt", "untouched");
  // The trailing slash on from/two/ must still land the item as into/two.
  std::vector<std::string> items = {dir / "from/one.txt", dir / "from/two/", dir / "from/three.txt"};

  auto source = describeTree(dir / "from");
  ASSERT_TRUE(fm->copyItemsInto(items, dir / "into"));
  EXPECT_EQ(describeTree(dir / "from"), source);
  EXPECT_EQ(readFile(dir / "into/one.txt"), "new one");
  EXPECT_EQ(readFile(dir / "into/two/inner.txt"), "new two");
  // A folder replaces its namesake as a whole: old.txt in the old into/two does not survive.
  EXPECT_FALSE(exists(dir / "into/two/old.txt"));
  EXPECT_EQ(readFile(dir / "into/three.txt"), "new three");
  EXPECT_EQ(readFile(dir / "into/keep.txt"), "untouched");
  EXPECT_TRUE(hiddenEntries(dir / "into").empty());

  // After a copy the sources still exist. They are rewritten so the move's results can be told
  // apart from the copy's.
  dir.writeFile("from/one.txt", "newer one");
  dir.writeFile("from/two/inner.txt", "newer two");
  ASSERT_TRUE(fm->moveItemsInto(items, dir / "into"));
  for (const auto& item : items) EXPECT_FALSE(exists(item)) << item;
  EXPECT_EQ(readFile(dir / "into/one.txt"), "newer one");
  EXPECT_EQ(readFile(dir / "into/two/inner.txt"), "newer two");
  EXPECT_EQ(readFile(dir / "into/keep.txt"), "untouched");
  EXPECT_TRUE(hiddenEntries(dir / "into").empty());

  // An item already in the folder stays as it is.
  ASSERT_TRUE(fm->copyItemsInto({dir / "into/one.txt"}, dir / "into"));
  ASSERT_TRUE(fm->moveItemsInto({dir / "into/two"}, dir / "into"));
  EXPECT_EQ(readFile(dir / "into/one.txt"), "newer one");
  EXPECT_EQ(readFile(dir / "into/two/inner.txt"), "newer two");
}

// Makes writing more than a few bytes fail for the life of the object
// (works for every user, unlike permissions, which root passes).
class FileSizeLimit {
 public:
  // Writes past RLIMIT_FSIZE fail, and by default the process would get SIGXFSZ, which ends it, so
  // the signal is ignored. Only the soft limit is lowered, which an unprivileged process may do.
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    oldHandler_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = old_;
    limit.rlim_cur = bytes;
    ok_ = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
  }
  // Restores the old soft limit and the earlier SIGXFSZ handler.
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    ::signal(SIGXFSZ, oldHandler_);
  }
  bool ok() const { return ok_; }

 private:
  rlimit old_{};
  sighandler_t oldHandler_ = SIG_DFL;
  bool ok_ = false;
};

TEST(FileManager, AFailureInTheMiddleLeavesTargetsAsTheyWere) {
  struct Case {
    const char* what;
    std::function<bool(const TempDir&)> spoil;  // false: not possible here
    bool limitSize;
  };
  const Case cases[] = {
      {"an unreadable file",
       [](const TempDir& dir) {
         // Returning false skips this case; the ran counter then shows whether any case was left.
         if (::geteuid() == 0) return false;  // root reads it anyway
         return ::chmod((dir / "src/sub/deeper/data.bin").c_str(), 0) == 0;
       },
       false},
      {"a file too big to write",
       [](const TempDir& dir) {
         // At 64 KiB this file is the only one in the tree over the 4096-byte limit, so the copy
         // can get partway through before the write fails.
         dir.writeFile("src/sub/deeper/huge.bin", std::string(64 * 1024, 'x'));
         return true;
       },
       true},
  };
  int ran = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    auto fm = managerIn(dir);
    makeTree(dir, "src");
    // into already holds an src folder, so copyItemsInto would have to replace it. The old one
    // must survive the failure.
    dir.writeFile("into/src/old.txt", "old target");
    dir.makeDir("fresh");
    if (!c.spoil(dir)) continue;
    ++ran;
    auto into = describeTree(dir / "into", false);
    auto source = describeTree(dir / "src");
    std::unique_ptr<FileSizeLimit> limit;
    if (c.limitSize) {
      limit = std::make_unique<FileSizeLimit>(4096);
      ASSERT_TRUE(limit->ok());
    }
    EXPECT_FALSE(fm->copyItem(dir / "src", dir / "fresh/src"));
    EXPECT_FALSE(fm->copyItemsInto({dir / "src"}, dir / "into"));
    // Lifted right after the two calls, so only they run under the limit.
    limit.reset();
    // fresh must be left with neither a partial copy nor a temporary.
    EXPECT_TRUE(fs::is_empty(dir / "fresh"));
    EXPECT_EQ(describeTree(dir / "into", false), into);
    EXPECT_EQ(describeTree(dir / "src"), source);
  }
  // Makes sure at least one case actually ran, since the first one skips itself for root.
  EXPECT_GE(ran, 1);
}

TEST(FileManager, MovesBetweenVolumes) {
  TempDir dir;
  ShmDir shm;
  struct stat a {};
  struct stat b {};
  // Different st_dev values mean different volumes, so rename cannot be used and the manager has
  // to copy.
  if (shm.path().empty() || ::stat(shm.path().c_str(), &a) != 0 || ::stat(dir.path().c_str(), &b) != 0 ||
      a.st_dev == b.st_dev) {
    GTEST_SKIP() << "/dev/shm and the temporary folder are not different volumes";
  }
  auto fm = managerIn(dir);
  makeTree(dir, "src");
  // Opened up so that anyone may remove the source after the copy.
  ASSERT_EQ(::chmod((dir / "src/locked").c_str(), 0755), 0);
  // The chmod changed nothing in locked, but the time is set again here so the snapshot has a
  // known value.
  setTimes(dir / "src/locked", 1600000000);
  auto tree = describeTree(dir / "src");
  tree.erase("");  // the moved folder's own times change as the copy fills it
  ASSERT_TRUE(fm->moveItem(dir / "src", shm.path() + "/moved"));
  EXPECT_FALSE(exists(dir / "src"));
  auto moved = describeTree(shm.path() + "/moved");
  moved.erase("");
  EXPECT_EQ(moved, tree);
  EXPECT_TRUE(hiddenEntries(shm.path()).empty());

  // Into a folder, replacing, and back.
  std::string file = shm.path() + "/file.txt";
  { std::ofstream(file) << "from the other volume"; }
  dir.writeFile("into/file.txt", "old");
  dir.writeFile("into/moved/old.txt", "old");
  // Both items come from the other volume and replace the same-named items in into, so the move
  // has to copy and then replace.
  ASSERT_TRUE(fm->moveItemsInto({file, shm.path() + "/moved"}, dir / "into"));
  EXPECT_FALSE(exists(file));
  EXPECT_FALSE(exists(shm.path() + "/moved"));
  EXPECT_EQ(readFile(dir / "into/file.txt"), "from the other volume");
  EXPECT_FALSE(exists(dir / "into/moved/old.txt"));
  EXPECT_EQ(readFile(dir / "into/moved/plain.txt"), "plain contents");
  EXPECT_TRUE(hiddenEntries(dir / "into").empty());

  // A source that cannot be removed after the copy (root removes anything):
  // the move fails, and both the complete copy and the source stay.
  if (::geteuid() != 0) {
    // makeTree leaves locked read-only, so inside.txt cannot be deleted from the source after the
    // copy.
    makeTree(dir, "stuck");
    auto stuck = describeTree(dir / "stuck");
    stuck.erase("");
    EXPECT_FALSE(fm->moveItem(dir / "stuck", shm.path() + "/stuck"));
    auto copied = describeTree(shm.path() + "/stuck");
    copied.erase("");
    EXPECT_EQ(copied, stuck);
    EXPECT_EQ(readFile(dir / "stuck/locked/inside.txt"), "inside a read-only folder");
  }
}

TEST(FileManager, TrashKeepsTheItemAndWhereItCameFrom) {
  TempDir dir;
  auto fm = managerIn(dir);
  std::string files = fm->trashFilesFolder();
  // With XDG_DATA_HOME set by managerIn, the trash is created at data/Trash.
  ASSERT_EQ(files, dir / "data/Trash/files");
  for (const char* sub : {"data/Trash", "data/Trash/files", "data/Trash/info"}) {
    struct stat st {};
    ASSERT_EQ(::stat((dir / sub).c_str(), &st), 0) << sub;
    EXPECT_TRUE(S_ISDIR(st.st_mode)) << sub;
    EXPECT_EQ(st.st_mode & 0777, 0700u) << sub;
  }

  std::string item = dir.writeFile("docs/my report 100%.txt", "contents");
  ASSERT_TRUE(fm->trashItem(item, "my report 100%(1).txt"));
  EXPECT_FALSE(exists(item));
  EXPECT_EQ(readFile(files + "/my report 100%(1).txt"), "contents");
  std::string info = readFile(dir / "data/Trash/info/my report 100%(1).txt.trashinfo");
  std::string escapedDir = dir.path();  // mkdtemp's names need no escaping
  // The path is percent-encoded (a space as %20, % as %25) and the dot is escaped for the regex.
  // The date is captured only by its year.
  std::regex form("\\[Trash Info\\]\nPath=" + escapedDir +
                  "/docs/my%20report%20100%25\\.txt\nDeletionDate=(\\d{4})-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\n");
  std::smatch match;
  ASSERT_TRUE(std::regex_match(info, match, form)) << info;
  EXPECT_GE(std::stoi(match[1]), 2024);

  // A folder goes in as a whole.
  dir.writeFile("docs/folder/inner.txt", "inner");
  ASSERT_TRUE(fm->trashItem(dir / "docs/folder", "folder"));
  EXPECT_EQ(readFile(files + "/folder/inner.txt"), "inner");
}

TEST(FileManager, TrashRefusesTakenNames) {
  TempDir dir;
  auto fm = managerIn(dir);
  std::string files = fm->trashFilesFolder();
  ASSERT_FALSE(files.empty());
  // One name is taken in files and the other only by an info record. Either one must count as
  // taken.
  dir.writeFile("data/Trash/files/in-files.txt", "trashed before");
  dir.writeFile("data/Trash/info/in-info.txt.trashinfo", "[Trash Info]\n");
  std::string item = dir.writeFile("item.txt", "keep me");
  struct Case {
    const char* name;
    int error;
  };
  // The names stand for: already in files, recorded only in info, a slash, parent, and empty.
  const Case cases[] = {{"in-files.txt", EEXIST}, {"in-info.txt", EEXIST}, {"a/b", EINVAL}, {"..", EINVAL},
                        {"", EINVAL}};
  auto before = describeTree(dir.path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    errno = 0;
    EXPECT_FALSE(fm->trashItem(item, c.name));
    EXPECT_EQ(errno, c.error);
    EXPECT_EQ(describeTree(dir.path()), before);
  }
  errno = 0;
  // A missing item must fail with ENOENT without writing an info record.
  EXPECT_FALSE(fm->trashItem(dir / "missing.txt", "missing.txt"));
  EXPECT_EQ(errno, ENOENT);
  EXPECT_FALSE(exists(dir / "data/Trash/info/missing.txt.trashinfo"));
}

TEST(FileManager, AFailedTrashingLeavesNoRecord) {
  TempDir dir;
  ShmDir shm;
  struct stat a {};
  struct stat b {};
  if (shm.path().empty() || ::stat(shm.path().c_str(), &a) != 0 || ::stat(dir.path().c_str(), &b) != 0 ||
      a.st_dev == b.st_dev) {
    GTEST_SKIP() << "/dev/shm and the temporary folder are not different volumes";
  }
  // The trash on the other volume, so the item must be copied there; the
  // copy cannot be completed.
  auto fm = makeFileManager(Environment(std::map<std::string, std::string>{{"XDG_DATA_HOME", shm.path()}}));
  ASSERT_FALSE(fm->trashFilesFolder().empty());
  std::string item = dir.writeFile("big.bin", std::string(64 * 1024, 'x'));
  {
    // The 64 KiB item cannot be written under the 4096-byte limit, so the copy into the trash
    // fails partway.
    FileSizeLimit limit(4096);
    ASSERT_TRUE(limit.ok());
    EXPECT_FALSE(fm->trashItem(item, "big.bin"));
  }
  EXPECT_EQ(readFile(item), std::string(64 * 1024, 'x'));
  // Neither a partial file nor an info record may remain after the failure.
  EXPECT_TRUE(fs::is_empty(shm.path() + "/Trash/files"));
  EXPECT_TRUE(fs::is_empty(shm.path() + "/Trash/info"));
  // And once it can be copied, it goes.
  ASSERT_TRUE(fm->trashItem(item, "big.bin"));
  EXPECT_FALSE(exists(item));
  EXPECT_EQ(readFile(shm.path() + "/Trash/files/big.bin"), std::string(64 * 1024, 'x'));
  EXPECT_TRUE(exists(shm.path() + "/Trash/info/big.bin.trashinfo"));
}

TEST(FileManager, NoTrashWhereNoneCanBeMade) {
  TempDir dir;
  // A file named data stands where the trash folders would have to go, so no trash can be created.
  dir.writeFile("data", "a file where the data folder should be");
  auto fm = managerIn(dir);
  EXPECT_EQ(fm->trashFilesFolder(), "");
  std::string item = dir.writeFile("item.txt", "keep me");
  EXPECT_FALSE(fm->trashItem(item, "item.txt"));
  EXPECT_EQ(readFile(item), "keep me");
}

}  // namespace
}  // namespace platform
