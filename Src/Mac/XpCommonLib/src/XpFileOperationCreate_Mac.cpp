#include <errno.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <string>

#include "XpFile.h"
#include "XpFileOperation.h"
#include "XpPathUtil.h"

namespace {

bool isEmptyPath(const XpStringT<char>& path) {
  const char* text = path.GetBuffer();
  return text == nullptr || text[0] == '\0';
}

XpErr createNewFileError(int error) {
  switch (error) {
    case EACCES:
      return xperrFileAccessDenied;
    case EEXIST:
      return xperrFileExists;
    case EINVAL:
      return xperrFileInvalidArgument;
    case EMFILE:
      return xperrFileTooManyOpen;
    case ENOSPC:
      return xperrFileDiskFull;
    default:
      return xperrFileFailed;
  }
}

}  // namespace

namespace XpFileOperation {

// Hidden means a name beginning with '.': there is no attribute to set.
XpErr SetHidden(const XpStringT<char>&, bool) { return xperrFileNotSupported; }

// Read-only is the append-only inode flag, the one IsReadOnly reads.
// Changing it needs CAP_LINUX_IMMUTABLE, so an ordinary user gets
// xperrFileAttributeFailed whenever the flag would actually change; asking
// for the state the file already has succeeds without touching it, and a
// file system without inode flags already is "not read-only".
XpErr SetReadOnly(const XpStringT<char>& path, bool readOnly) {
  if (isEmptyPath(path)) return xperrFileAttributeFailed;
  const char* text = path.GetBuffer();
  struct stat info;
  if (::stat(text, &info) != 0) return xperrFileAttributeFailed;
  // Only files and folders are opened: opening a device or a FIFO could
  // have effects of its own, and they carry no such flag.
  if (!(S_ISREG(info.st_mode) || S_ISDIR(info.st_mode))) {
    errno = ENOTTY;
    return readOnly ? xperrFileAttributeFailed : xperrOk;
  }
  int fd = ::open(text, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return xperrFileAttributeFailed;
  int flags = 0;  // the kernel reads and writes an int, whatever the request's type says
  XpErr result = xperrOk;
  if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) {
    result = readOnly ? xperrFileAttributeFailed : xperrOk;
  } else if (((flags & FS_APPEND_FL) != 0) != readOnly) {
    flags = readOnly ? (flags | FS_APPEND_FL) : (flags & ~FS_APPEND_FL);
    if (::ioctl(fd, FS_IOC_SETFLAGS, &flags) != 0) result = xperrFileAttributeFailed;
  }
  const int error = errno;  // the stream copy tells a missing privilege (EPERM) from other failures
  ::close(fd);
  errno = error;
  return result;
}

bool IsEnableReadWrite(const XpStringT<char>& path) {
  if (!IsFileAvailable(path) || IsReadOnly(path)) return false;
  XpFile file(path);
  if (file.Open(XpAbstractFile::openRead | XpAbstractFile::openWrite, 2) != xperrOk) return false;
  return file.Close() == xperrOk;
}

bool IsDirWritable(const XpStringT<char>& dir) {
  if (!IsDirAvailable(dir)) return false;
  for (std::uint32_t n = 0;; ++n) {
    char name[32];
    std::snprintf(name, sizeof name, ".%08x.tmp", n);
    XpStringT<char> probe = XpPathUtil::Concatenate(dir, XpStringT<char>(name));
    XpErr err = CreateNewFile(probe);
    if (err == xperrOk) {
      ::unlink(probe.GetBuffer());
      return true;
    }
    if (err != xperrFileExists) return false;
    if (IsEnableReadWrite(probe)) return true;  // someone else's probe: left alone
    if (n == 4294967294u) return false;
  }
}

std::uint64_t getTotalSize(const std::vector<XpStringT<char>>& paths) {
  // A path that cannot be measured counts as -1 (the sum wraps like the
  // unsigned arithmetic it is).
  std::uint64_t total = 0;
  for (const XpStringT<char>& path : paths) total += static_cast<std::uint64_t>(XpFile::GetSize(path.GetBuffer()));
  return total;
}

XpErr CreateNewFile(const XpStringT<char>& path) {
  if (isEmptyPath(path)) return createNewFileError(ENOENT);
  int fd = ::open(path.GetBuffer(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return createNewFileError(errno);
  ::close(fd);
  return xperrOk;
}

// NOTE: only a name that is taken moves on to the next counter. Any other
// failure (a missing or unwritable folder, a name too long) is the same for
// every counter, and trying up to 2^31 names would only hang the caller.
// The result is a file this call created, never one found there.
XpStringT<char> CreateTempFile(const XpStringT<char>& dir, const char* prefix, unsigned digits, const char* middle,
                               const char* suffix) {
  if (digits == 0) return XpStringT<char>("");
  if (prefix == nullptr) prefix = "";
  if (middle == nullptr) middle = "";
  if (suffix == nullptr) suffix = "";
  // "%%s%%0%ud%%s%%s" formatted with the digit count: prefix, zero-padded
  // counter, middle, suffix; the width travels as an argument instead.
  const int width = digits > static_cast<unsigned>(PATH_MAX) ? PATH_MAX : static_cast<int>(digits);
  std::string name;
  for (int n = 0;; ++n) {
    int length = std::snprintf(nullptr, 0, "%s%0*d%s%s", prefix, width, n, middle, suffix);
    if (length < 0) return XpStringT<char>("");
    name.resize(static_cast<std::size_t>(length) + 1);
    std::snprintf(name.data(), name.size(), "%s%0*d%s%s", prefix, width, n, middle, suffix);
    name.resize(static_cast<std::size_t>(length));
    XpStringT<char> candidate = XpPathUtil::Concatenate(dir, XpStringT<char>(name.c_str()));
    XpErr err = CreateNewFile(candidate);
    if (err == xperrOk) return candidate;
    if (err != xperrFileExists || n == 2147483646) return XpStringT<char>("");
  }
}

XpErr MakeDir(const XpStringT<char>& path) {
  if (!IsDeviceAvailable(path)) return xperrFileDeviceUnavailable;
  if (!isEmptyPath(path) && ::mkdir(path.GetBuffer(), 0755) == 0) return xperrOk;
  int error = isEmptyPath(path) ? ENOENT : errno;
  if (!IsDeviceAvailable(path)) return xperrFileDeviceUnavailable;
  switch (error) {
    case EEXIST:
      return xperrFileExists;
    // NOTE: ENOENT means a folder on the way is missing. (Asking whether
    // the path itself is a writable folder, as the older rule did, always
    // answers no after ENOENT and turned every missing parent into
    // "access denied".)
    case ENOENT:
      return xperrFileDirNotFound;
    case EROFS:
    case EACCES:
      return xperrFileAccessDenied;
    case ENOSPC:
      return xperrFileDiskFull;
    default:
      return IsDirAvailable(XpPathUtil::GetFileDir(path)) ? xperrFileInvalidPath : xperrFileDirNotFound;
  }
}

XpErr MakeDirRecursively(const XpStringT<char>& path) {
  if (path.IsEmpty() || path[0] != '/') return xperrFileInvalidPath;
  for (int slash = path.Find('/', 1); slash > 0; slash = path.Find('/', slash + 1)) {
    XpErr err = MakeDir(path.Left(slash));
    if (err != xperrOk && err != xperrFileExists) return err;
  }
  // A chain that exists completely, or a path ending in '/', gives
  // xperrFileExists here.
  return MakeDir(path);
}

}  // namespace XpFileOperation
