/*
 * Replaces a file's whole content so that readers see either the old file or the new one. The
 * content goes to a hidden temporary file in the same directory, is flushed, and is then renamed
 * over the target.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/AtomicFile.h"

namespace platform {
namespace {

bool writeAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

bool replaceFileAtomically(const std::string& dir, const std::string& fileName, std::string_view content,
                           mode_t mode) {
  std::string pattern = dir + "/." + fileName + ".XXXXXX";
  std::vector<char> temp(pattern.begin(), pattern.end());
  temp.push_back('\0');
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::fchmod(fd, mode) == 0 && writeAll(fd, content.data(), content.size()) && ::fsync(fd) == 0;
  // The descriptor is closed even after a failed write, and a failed close also fails the call; on
  // any failure the temporary file is removed.
  ok = (::close(fd) == 0) && ok;
  ok = ok && ::rename(temp.data(), (dir + "/" + fileName).c_str()) == 0;
  if (!ok) {
    ::unlink(temp.data());
    return false;
  }
  // The rename itself must reach the disk too; the data is already safe.
  int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
  return true;
}

}  // namespace platform
