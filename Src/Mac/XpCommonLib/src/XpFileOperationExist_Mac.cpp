#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "XpFileOperation.h"

namespace {

// stat follows links, as the existence tests must.
bool statPath(const XpStringT<char>& path, struct stat* info) {
  const char* text = path.GetBuffer();
  return text != nullptr && text[0] != '\0' && ::stat(text, info) == 0;
}

// The directory that holds the path's last component: the test of whether
// the path can be deleted asks about it.
std::string parentDirectory(const std::string& path) {
  std::string::size_type end = path.size();
  while (end > 0 && path[end - 1] == '/') --end;
  if (end == 0) return path.empty() ? std::string(".") : std::string("/");
  std::string::size_type slash = path.rfind('/', end - 1);
  if (slash == std::string::npos) return ".";
  while (slash > 0 && path[slash - 1] == '/') --slash;
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

bool isAppendOnly(const char* path) {
  struct stat info;
  // Opening anything but a file or a directory (a device, a FIFO) could
  // have effects of its own; those carry no flag worth asking for.
  if (::stat(path, &info) != 0 || !(S_ISREG(info.st_mode) || S_ISDIR(info.st_mode))) return false;
  int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;  // the kernel reads and writes an int, whatever the request's type says
  bool appendOnly = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_APPEND_FL) != 0;
  ::close(fd);
  return appendOnly;
}

}  // namespace

namespace XpFileOperation {

bool IsFileAvailable(const XpStringT<char>& path) {
  struct stat info;
  return statPath(path, &info) && !S_ISDIR(info.st_mode);
}

bool IsDirAvailable(const XpStringT<char>& path) {
  struct stat info;
  return statPath(path, &info) && S_ISDIR(info.st_mode);
}

bool IsPathAvailable(const XpStringT<char>& path, bool* isDir) {
  struct stat info;
  bool exists = statPath(path, &info);
  if (isDir != nullptr) *isDir = exists && S_ISDIR(info.st_mode);
  return exists;
}

bool IsHidden(const XpStringT<char>& path) {
  const char* text = path.GetBuffer();
  if (text == nullptr) return false;
  std::string::size_type end = std::char_traits<char>::length(text);
  while (end > 0 && text[end - 1] == '/') --end;
  std::string::size_type start = end;
  while (start > 0 && text[start - 1] != '/') --start;
  return start < end && text[start] == '.';
}

bool IsReadOnly(const XpStringT<char>& path) {
  const char* text = path.GetBuffer();
  if (text == nullptr || text[0] == '\0') return false;
  bool settledByAccess = ::access(text, W_OK) != 0 && ::access(text, X_OK) != 0 &&
                         ::access(parentDirectory(text).c_str(), W_OK) != 0;
  if (settledByAccess && ::access(text, R_OK) == 0) return true;
  return isAppendOnly(text);
}

}  // namespace XpFileOperation
