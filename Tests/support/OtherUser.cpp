/*
 * Creates a file as the user nobody by forking a child that drops its group and user ids and
 * creates with O_EXCL; the parent reports only whether the child exited with status 0.
 */
#include "OtherUser.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

bool writeFileAsNobody(const std::string& path, const std::string& content) {
  pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    // Group ids go first, since after setresuid the child may no longer change them; any nonzero
    // exit reads as failure.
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
