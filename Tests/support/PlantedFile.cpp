/*
 * Sets up and later checks what a hostile neighbour could leave at a path a program is about to
 * create: plant() makes one kind, the code under test runs, then expectPlantedUntouched() asserts
 * it survived. plant reports errors as text, and the check reports them as gtest failures.
 */
#include "PlantedFile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "ChildProcess.h"

namespace {

// Has to run right after the failing call, before anything else can change errno.
std::string failure(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

}  // namespace

std::string plant(Planted planted, const std::string& path, const std::string& elsewhere) {
  switch (planted) {
    case Planted::Nothing:
      return {};
    case Planted::OwnFile:
      // A regular file owned by this process, holding "own".
      if (!(std::ofstream(path, std::ios::binary) << "own")) return "cannot write " + path;
      return {};
    case Planted::LinkToNothing:
      // elsewhere must not exist, so a write that follows the link would create it, which the
      // check then detects.
      return ::symlink(elsewhere.c_str(), path.c_str()) == 0 ? "" : failure("symlink");
    case Planted::LinkToFile:
      if (!(std::ofstream(elsewhere, std::ios::binary) << "precious")) return "cannot write " + elsewhere;
      // The caller's stat of elsewhere after planting becomes `before`, so this mode is what the
      // check compares against.
      if (::chmod(elsewhere.c_str(), 0600) != 0) return failure("chmod");
      return ::symlink(elsewhere.c_str(), path.c_str()) == 0 ? "" : failure("symlink");
    case Planted::Fifo:
      return ::mkfifo(path.c_str(), 0666) == 0 ? "" : failure("mkfifo");
    case Planted::Folder:
      return ::mkdir(path.c_str(), 0755) == 0 ? "" : failure("mkdir");
    case Planted::OtherUsersFile:
      return writeFileAsNobody(path, "theirs") ? "" : "nobody could not make the file";
  }
  // Reached only for a value outside the enum's named cases.
  return "unknown kind";
}

void expectPlantedUntouched(Planted planted, const std::string& path, const std::string& elsewhere,
                            const struct stat& before) {
  struct stat at {};
  switch (planted) {
    // Both require a regular file owned by the effective user at path: empty for Nothing, still
    // "own" for OwnFile.
    case Planted::Nothing:
    case Planted::OwnFile:
      ASSERT_EQ(::lstat(path.c_str(), &at), 0);
      EXPECT_TRUE(S_ISREG(at.st_mode));
      EXPECT_EQ(at.st_uid, ::geteuid());
      EXPECT_EQ(readWholeFile(path), planted == Planted::OwnFile ? "own" : "");
      break;
    case Planted::LinkToNothing:
      // lstat has to fail: anything at elsewhere, even a link, means something was made through
      // the dangling link.
      EXPECT_NE(::lstat(elsewhere.c_str(), &at), 0) << "a file was made where the link points";
      break;
    case Planted::LinkToFile:
      ASSERT_EQ(::stat(elsewhere.c_str(), &at), 0);
      // st_mode holds both type and permission bits, so a chmod or a replacement through the link
      // shows here.
      EXPECT_EQ(at.st_mode, before.st_mode);
      EXPECT_EQ(readWholeFile(elsewhere), "precious");
      break;
    case Planted::Fifo:
      ASSERT_EQ(::lstat(path.c_str(), &at), 0);
      EXPECT_TRUE(S_ISFIFO(at.st_mode));
      break;
    case Planted::Folder:
      ASSERT_EQ(::lstat(path.c_str(), &at), 0);
      EXPECT_TRUE(S_ISDIR(at.st_mode));
      break;
    case Planted::OtherUsersFile:
      ASSERT_EQ(::lstat(path.c_str(), &at), 0);
      EXPECT_EQ(at.st_uid, 65534u);
      EXPECT_EQ(readWholeFile(path), "theirs");
      break;
  }
}

bool writeFileAsNobody(const std::string& path, const std::string& content) {
  pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    // Group ids are dropped before user ids; any nonzero exit status means failure to the parent.
    if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) ::_exit(77);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) ::_exit(1);
    bool written = ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
    ::_exit(::close(fd) == 0 && written ? 0 : 2);
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
