/*
 * Checks XpFileOperation's path queries against real entries in a TempDir. IsHidden works on the
 * path text alone, the availability checks are run on files, folders, links and a FIFO, and
 * IsReadOnly is tested under several permission setups. IsReadOnly cases that depend on who asks
 * run in a forked child that drops to an unprivileged user and reports through a pipe. Append-only
 * cases set an inode flag through ioctl and are skipped where the file system refuses it.
 */
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "TempDir.h"
#include "XpFileOperation.h"
#include "XpLocalAutoreleasePool.h"

namespace {

// Wraps std::string text in the XpStringT the API takes.
XpStringT<char> xs(const std::string& text) { return XpStringT<char>(text.c_str()); }

TEST(XpFileOperationIsHidden, LooksAtTheLastComponentOnly) {
  struct Case {
    const char* path;
    bool hidden;
  };
  // Only the last non-empty component counts, with trailing slashes ignored. "a/./" ends in "."
  // and so is hidden. "/", "//" and "" have no component at all, and " .y" starts with a space,
  // not a dot.
  const Case cases[] = {
      {"/a/.b", true},     {"/a.b/c", false},   {"/a/.b/", true}, {"/a/.b///", true}, {".profile", true},
      {"plain", false},    {"/a/b.", false},    {"/", false},     {"//", false},      {"", false},
      {"/.a/b/", false},   {"a/./", true},      {"..", true},     {"/x/.", true},     {"/x/ .y", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(XpFileOperation::IsHidden(xs(c.path)), c.hidden) << c.path;
  }
}

TEST(XpFileOperationExistence, AnswersByKindWithLinksFollowed) {
  TempDir dir;
  std::string file = dir.writeFile("file.txt", "x");
  std::string folder = dir.makeDir("folder");
  ASSERT_EQ(::symlink(folder.c_str(), (dir / "linkToFolder").c_str()), 0);
  ASSERT_EQ(::symlink(file.c_str(), (dir / "linkToFile").c_str()), 0);
  ASSERT_EQ(::symlink((dir / "nowhere").c_str(), (dir / "dangling").c_str()), 0);
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);

  struct Case {
    std::string path;
    bool file, dir, exists;
  };
  // Links are followed: a link to a folder is a folder, and a dangling link is nothing. A FIFO
  // counts as a file, so "file" here means an existing entry that is not a directory.
  const Case cases[] = {
      {file, true, false, true},
      {folder, false, true, true},
      {folder + "/", false, true, true},
      {file + "/", false, false, false},  // a file cannot be entered
      {dir / "linkToFolder", false, true, true},
      {dir / "linkToFile", true, false, true},
      {dir / "dangling", false, false, false},
      {dir / "fifo", true, false, true},
      {dir / "missing", false, false, false},
      {dir / "missing/deeper", false, false, false},
      {"", false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(XpFileOperation::IsFileAvailable(xs(c.path)), c.file);
    EXPECT_EQ(XpFileOperation::IsDirAvailable(xs(c.path)), c.dir);
    bool isDir = !c.dir;  // must be overwritten either way
    EXPECT_EQ(XpFileOperation::IsPathAvailable(xs(c.path), &isDir), c.exists);
    EXPECT_EQ(isDir, c.dir);
    EXPECT_EQ(XpFileOperation::IsPathAvailable(xs(c.path), nullptr), c.exists);
  }
}

// Sets or clears the append-only inode flag; false when the file system or
// our privileges do not allow it.
bool setAppendOnly(const std::string& path, bool on) {
  // Read-only access is enough because the flags ioctls act on the inode. The descriptor is closed
  // on every path once the open has succeeded.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (done) {
    // Only FS_APPEND_FL changes; the inode's other flags are written back as they were.
    flags = on ? (flags | FS_APPEND_FL) : (flags & ~FS_APPEND_FL);
    done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  ::close(fd);
  return done;
}

// Takes the flag away again even when an assertion fails: an append-only
// entry could not be removed with its temporary directory.
class AppendOnlyGuard {
 public:
  // path_ is declared before set_, so it is initialised first, and setAppendOnly reads the
  // moved-in copy rather than the moved-from parameter. Swapping the two members would break this.
  explicit AppendOnlyGuard(std::string path) : path_(std::move(path)), set_(setAppendOnly(path_, true)) {}
  ~AppendOnlyGuard() {
    if (set_) setAppendOnly(path_, false);
  }
  bool isSet() const { return set_; }

 private:
  std::string path_;
  bool set_;
};

// The access checks use the real user, and for root they say "writable" for
// everything on a writable file system. So these cases are judged in a
// child process that has become "nobody"; the child sends one byte per path.
std::vector<int> isReadOnlyAsNobody(const std::vector<XpStringT<char>>& paths) {
  int fds[2];
  // If the pipe cannot be made, the result is empty and the caller's size check fails. If fork
  // fails, the write end closed below makes the read see end-of-file at once.
  if (::pipe(fds) != 0) return {};
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    char answer = 'S';
    // The group is dropped before the user, because a process whose uid is no longer 0 may not
    // change its groups. A non-root run simply judges as itself.
    if (::geteuid() != 0 || (::setresgid(65534, 65534, 65534) == 0 && ::setresuid(65534, 65534, 65534) == 0)) {
      for (const XpStringT<char>& path : paths) {
        answer = XpFileOperation::IsReadOnly(path) ? '1' : '0';
        if (::write(fds[1], &answer, 1) != 1) ::_exit(1);
      }
    } else if (::write(fds[1], &answer, 1) != 1) {
      ::_exit(1);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  std::vector<int> answers;
  char c;
  while (answers.size() <= paths.size() && ::read(fds[0], &c, 1) == 1) answers.push_back(c);
  ::close(fds[0]);
  if (pid > 0) ::waitpid(pid, nullptr, 0);
  return answers;
}

TEST(XpFileOperationIsReadOnly, ByAccessOfAnOrdinaryUser) {
  TempDir dir;
  // The user judging must be able to reach the entries.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  std::string locked = dir.makeDir("locked");  // not writable by the judge: nothing inside is deletable
  std::string open = dir.makeDir("open");
  ASSERT_EQ(::chmod(open.c_str(), 0777), 0);

  struct Case {
    std::string path;
    mode_t mode;
    bool readOnly;
  };
  // 0444 and 0644 files in a folder the judge cannot write are read-only. Writable, executable or
  // unreadable files are not. A 0444 file in the world-writable folder is not read-only, because
  // it can be deleted.
  const Case cases[] = {
      {locked + "/readable", 0444, true},
      {locked + "/writableByOwnerOnly", 0644, true},  // owned by root, the judge cannot write
      {locked + "/writable", 0666, false},
      {locked + "/executable", 0555, false},
      {locked + "/unreadable", 0000, false},
      {open + "/deletable", 0444, false},
  };
  std::vector<XpStringT<char>> paths;
  for (const Case& c : cases) {
    // writeFile takes a path relative to dir, so the directory prefix and its slash are cut off.
    dir.writeFile(c.path.substr(dir.path().size() + 1), "x");
    ASSERT_EQ(::chmod(c.path.c_str(), c.mode), 0);
    paths.push_back(xs(c.path));
  }
  ASSERT_EQ(::chmod(locked.c_str(), 0755), 0);
  // A directory is searchable, which counts as executable.
  std::string folder = dir.makeDir("locked/folder");
  ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
  paths.push_back(xs(folder));

  std::vector<int> answers = isReadOnlyAsNobody(paths);
  // A single 'S' is the child's report that it could not drop privileges.
  if (answers.size() == 1 && answers[0] == 'S') GTEST_SKIP() << "cannot switch to an unprivileged user";
  ASSERT_EQ(answers.size(), paths.size());
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(answers[i], cases[i].readOnly ? '1' : '0') << cases[i].path;
  }
  // The folder was pushed after all the cases, so its answer is the last byte.
  EXPECT_EQ(answers.back(), '0') << folder;
}

TEST(XpFileOperationIsReadOnly, ForRootOnlyTheAppendOnlyFlagCounts) {
  if (::geteuid() != 0) GTEST_SKIP() << "runs as root only";
  TempDir dir;
  std::string file = dir.writeFile("file", "x");
  ASSERT_EQ(::chmod(file.c_str(), 0444), 0);
  EXPECT_FALSE(XpFileOperation::IsReadOnly(xs(file))) << "root may write a 0444 file";
}

TEST(XpFileOperationIsReadOnly, AppendOnlyFlagMakesReadOnly) {
  TempDir dir;
  std::string file = dir.writeFile("file", "x");
  std::string folder = dir.makeDir("folder");
  std::string link = dir / "link";
  ASSERT_EQ(::symlink(file.c_str(), link.c_str()), 0);
  EXPECT_FALSE(XpFileOperation::IsReadOnly(xs(file)));
  EXPECT_FALSE(XpFileOperation::IsReadOnly(xs(folder)));
  {
    AppendOnlyGuard fileFlag(file);
    // Skipping inside the block still runs the guard's destructor, which clears the flag.
    if (!fileFlag.isSet()) GTEST_SKIP() << "the append-only flag cannot be set here";
    AppendOnlyGuard folderFlag(folder);
    EXPECT_TRUE(XpFileOperation::IsReadOnly(xs(file)));
    EXPECT_TRUE(XpFileOperation::IsReadOnly(xs(link))) << "links are followed";
    if (folderFlag.isSet()) {
      EXPECT_TRUE(XpFileOperation::IsReadOnly(xs(folder)));
    }
  }
  // The guard has cleared the flag on leaving the block, so the file is writable again.
  EXPECT_FALSE(XpFileOperation::IsReadOnly(xs(file)));
}

TEST(XpFileOperationIsReadOnly, NothingThereIsNotReadOnly) {
  TempDir dir;
  EXPECT_FALSE(XpFileOperation::IsReadOnly(xs(dir / "missing")));
  EXPECT_FALSE(XpFileOperation::IsReadOnly(xs("")));
}

TEST(XpLocalAutoreleasePool, IsAScopeObjectWithOneMember) {
  static_assert(std::has_virtual_destructor_v<XpLocalAutoreleasePool>);
  static_assert(!std::is_copy_constructible_v<XpLocalAutoreleasePool>);
  // The virtual table pointer and the pool.
  static_assert(sizeof(XpLocalAutoreleasePool) == 2 * sizeof(void*));
  XpLocalAutoreleasePool outer;
  { XpLocalAutoreleasePool inner; }
  SUCCEED();
}

}  // namespace
