/*
 * Wraps a C stdio stream as a file object addressed by the path held in m_identifier. Open builds
 * an fopen mode from the read, write and text flags, gives the stream a heap buffer and may take
 * an exclusive flock. Close releases both and is called by SetPath and the destructor, so changing
 * the path always closes the file first. Read, Write, Flush and Seek need the open stream, while
 * GetSize, SetSize and the date calls also work from the path alone. Failures go through mapErrno,
 * which turns errno into an XpErr code according to the open mode.
 */
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "XpFile.h"
#include "XpFileOperation.h"
#include "XpPathUtil.h"
#include "_XpFileDates_Mac.h"

XpFile::XpFile() : m_stream(nullptr), m_streamBuffer(nullptr), m_openMode(0) {}

XpFile::XpFile(int endian) : XpFile() { SetFileEndian(endian); }

// A new object is closed, so SetPath(path) would only store the path.
XpFile::XpFile(XpStringT<char> path)
    : XpAbstractFile(std::move(path)), m_stream(nullptr), m_streamBuffer(nullptr), m_openMode(0) {}

XpFile::XpFile(const XpStringT<char>& path, int endian) : XpFile(path) { SetFileEndian(endian); }

XpFile::~XpFile() { Close(); }

XpStringT<char> XpFile::GetVisibleName() const { return XpPathUtil::GetFileName(m_identifier); }

bool XpFile::IsReadOnly() const { return XpFileOperation::IsReadOnly(m_identifier); }

bool XpFile::IsHidden() const { return XpFileOperation::IsHidden(m_identifier); }

// ENOENT depends on the mode: a read-only request means the file is missing, while any request
// with write (for example one whose parent folder is missing) reports a write failure. Values not
// listed give the caller's fallback, so each caller picks its own generic code.
XpErr XpFile::mapErrno(int error, int mode, XpErr fallback) {
  switch (error) {
    case ENOENT:
      return (mode & (openRead | openWrite)) == openRead ? xperrFileNotFound : xperrFileWriteFailed;
    case EBADF:
    case EACCES:
    case EROFS:
      return xperrFileAccessDenied;
    case EEXIST:
      return xperrFileExists;
    case ENOTDIR:
    case EISDIR:
    case ELOOP:
    case ENAMETOOLONG:
      return xperrFileInvalidHandle;
    case EINVAL:
      return xperrFileInvalidArgument;
    case EMFILE:
      return xperrFileTooManyOpen;
    case ENOSPC:
      return xperrFileDiskFull;
    default:
      return fallback;
  }
}

XpErr XpFile::getXpErr(int mode) { return mapErrno(errno, mode, xperrFileFailed); }

// Creates the file if it is missing without truncating it, so that a later "r+" open of a new file
// can succeed; an existing file keeps its content.
XpErr XpFile::Touch(const XpStringT<char>& path) {
  const char* text = path.GetBuffer();
  if (text == nullptr || text[0] == '\0') return xperrFileWriteFailed;  // like a missing file
  int fd = ::open(text, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  // A missing folder on the way gives ENOENT and is reported as a write failure; other errors are
  // mapped as for a write.
  if (fd < 0) return errno == ENOENT ? xperrFileWriteFailed : mapErrno(errno, openWrite, xperrFileFailed);
  ::close(fd);
  return xperrOk;
}

// Read plus write touches the file and then opens "r+", keeping existing content; write alone
// opens "w", which truncates; no direction at all is an invalid argument. For example,
// openRead|openWrite without openText gives "r+be". m_openMode is stored before any check, so
// later error mapping uses the requested mode.
XpErr XpFile::Open(int mode, int share) {
  if (m_stream != nullptr) return xperrFileAlreadyOpen;
  m_openMode = mode;
  // Eight zero bytes leave room for the longest mode, "r+be", plus its terminator.
  char streamMode[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  if ((mode & openRead) && (mode & openWrite)) {
    XpErr touched = Touch(m_identifier);
    if (touched != xperrOk) return touched;
    std::strcpy(streamMode, "r+");
  } else if (mode & openRead) {
    std::strcpy(streamMode, "r");
  } else if (mode & openWrite) {
    std::strcpy(streamMode, "w");
  } else {
    return xperrFileInvalidArgument;
  }
  if (!(mode & openText)) std::strcat(streamMode, "b");
  std::strcat(streamMode, "e");  // the descriptor must not leak into programs started later
  const char* path = m_identifier.GetBuffer();
  // An empty path is treated as a missing file: a read-only open reports not found, and any open
  // with write reports a write failure.
  if (path == nullptr || path[0] == '\0') {
    errno = ENOENT;
    return mapErrno(errno, mode, xperrFileOpenFailed);
  }
  FILE* stream = std::fopen(path, streamMode);
  if (stream == nullptr) return mapErrno(errno, mode, xperrFileOpenFailed);
  m_stream = stream;
  std::free(m_streamBuffer);
  m_streamBuffer = static_cast<char*>(std::malloc(cStreamBufferSize));
  // If setvbuf refuses the block, the stream keeps its own buffering and the block is released; a
  // failed malloc leaves the default buffering as well.
  if (m_streamBuffer != nullptr && std::setvbuf(m_stream, m_streamBuffer, _IOFBF, cStreamBufferSize) != 0) {
    std::free(m_streamBuffer);
    m_streamBuffer = nullptr;
  }
  // Only shareExclusive takes a lock, a blocking exclusive flock on the stream's descriptor; other
  // share values lock nothing.
  if (share == shareExclusive) ::flock(::fileno(m_stream), LOCK_EX);
  return xperrOk;
}

XpErr XpFile::Open(const XpStringT<char>& path, int mode, int share) {
  SetPath(path);
  return Open(mode, share);
}

void XpFile::SetPath(const XpStringT<char>& path) {
  Close();
  SetIdentifier(path);
}

XpStringT<char> XpFile::GetPath() const { return m_identifier; }

int XpFile::GetDescriptor() const { return m_stream != nullptr ? ::fileno(m_stream) : -1; }

// Returns xperrFileNotOpen when no stream is open, but still frees the buffer. m_stream is cleared
// even when fclose fails, because the stream may not be used after fclose.
XpErr XpFile::Close() {
  XpErr result = xperrFileNotOpen;
  if (m_stream != nullptr) {
    int closed = std::fclose(m_stream);
    result = closed == 0 ? xperrOk : (closed == EOF ? mapErrno(errno, m_openMode, xperrFileFailed) : xperrFileFailed);
    m_stream = nullptr;
  }
  std::free(m_streamBuffer);
  m_streamBuffer = nullptr;
  return result;
}

// NOTE: sizes are passed whole; a request of 4 GiB or more is transferred
// as asked rather than cut to its low 32 bits.
XpErr XpFile::Read(void* buffer, long long size, long long* done) {
  if (buffer == nullptr || size <= 0) return xperrFileInvalidArgument;
  if (m_stream == nullptr) return xperrFileInvalidHandle;
  // In update mode, C requires a positioning call between a write and a following read; seeking by
  // zero from the current position meets that rule without moving.
  if ((m_openMode & openRead) && (m_openMode & openWrite)) ::fseeko(m_stream, 0, SEEK_CUR);
  size_t count = std::fread(buffer, 1, static_cast<size_t>(size), m_stream);
  XpErr result = xperrOk;
  // A short read reports end of file or the mapped errno and clears the stream flags so the next
  // call starts fresh; done still gets the count. Asking for 100 bytes with 40 left gives 40 and
  // xperrFileEndOfFile.
  if (count != static_cast<size_t>(size)) {
    if (std::feof(m_stream)) {
      result = xperrFileEndOfFile;
    } else if (std::ferror(m_stream)) {
      result = mapErrno(errno, m_openMode, xperrFileReadFailed);
    } else {
      result = xperrFileReadFailed;
    }
    std::clearerr(m_stream);
  }
  if (done != nullptr) *done = static_cast<long long>(count);
  return result;
}

XpErr XpFile::Write(const void* data, long long size, long long* done) {
  if (data == nullptr || size <= 0) return xperrFileInvalidArgument;
  if (m_stream == nullptr) return xperrFileInvalidHandle;
  // Same positioning rule as in Read, here for a write that follows a read.
  if ((m_openMode & openRead) && (m_openMode & openWrite)) ::fseeko(m_stream, 0, SEEK_CUR);
  size_t count = std::fwrite(data, 1, static_cast<size_t>(size), m_stream);
  XpErr result = xperrOk;
  if (count != static_cast<size_t>(size)) {
    result = std::ferror(m_stream) ? mapErrno(errno, m_openMode, xperrFileWriteFailed) : xperrFileWriteFailed;
    std::clearerr(m_stream);
  }
  if (done != nullptr) *done = static_cast<long long>(count);
  return result;
}

XpErr XpFile::Flush() {
  if (m_stream == nullptr) return xperrFileInvalidHandle;
  return std::fflush(m_stream) == 0 ? xperrOk : mapErrno(errno, m_openMode, xperrFileFailed);
}

XpErr XpFile::Seek(long long offset, seekmode origin) {
  if (m_stream == nullptr) return xperrFileInvalidHandle;
  // origin is passed unchanged as the whence argument of fseeko.
  return ::fseeko(m_stream, static_cast<off_t>(offset), static_cast<int>(origin)) == 0
             ? xperrOk
             : mapErrno(errno, m_openMode, xperrFileFailed);
}

long long XpFile::GetCurrentPosition() const {
  return m_stream == nullptr ? -1 : static_cast<long long>(::ftello(m_stream));
}

// With a stream open, the current offset is saved, the stream is moved to the end to read the
// size, and then it is moved back; any failure gives -1. Without a stream, the size comes from
// stat on the path.
long long XpFile::GetSize() const {
  if (m_stream != nullptr) {
    off_t position = ::ftello(m_stream);
    if (position < 0 || ::fseeko(m_stream, 0, SEEK_END) != 0) return -1;
    off_t size = ::ftello(m_stream);
    ::fseeko(m_stream, position, SEEK_SET);
    return static_cast<long long>(size);
  }
  const char* path = m_identifier.GetBuffer();
  struct stat info;
  if (path == nullptr || path[0] == '\0' || ::stat(path, &info) != 0) return -1;
  return static_cast<long long>(info.st_size);
}

long long XpFile::GetSize(const char* path) {
  if (path == nullptr) return -1;
  // The temporary object is never opened, so GetSize takes the stat branch.
  XpFile file{XpStringT<char>(path)};
  return file.GetSize();
}

XpErr XpFile::SetSize(long long size) {
  if (size < 0) return xperrFileInvalidArgument;
  // Buffered bytes are written first, so a later flush cannot push data past the new size;
  // truncate then works on the path whether the file is open or not.
  if (m_stream != nullptr) std::fflush(m_stream);
  const char* path = m_identifier.GetBuffer();
  if (path == nullptr || path[0] == '\0') return mapErrno(ENOENT, m_openMode, xperrFileFailed);
  return ::truncate(path, static_cast<off_t>(size)) == 0 ? xperrOk : mapErrno(errno, m_openMode, xperrFileFailed);
}

XpErr XpFile::GetDateTime(XpDateTime* creation, XpDateTime* modified, XpDateTime* access) const {
  // The last argument is the code used when the file does not exist.
  return _XpFileDates::Read(m_identifier.GetBuffer(), creation, modified, access, xperrFileNotFound);
}

XpErr XpFile::SetDateTime(const XpDateTime* creation, const XpDateTime* modified, const XpDateTime* access) {
  // Passing no dates at all succeeds without touching the file.
  if (creation == nullptr && modified == nullptr && access == nullptr) return xperrOk;
  // Buffered writes would otherwise change the modification time after it
  // was set.
  if (m_stream != nullptr) std::fflush(m_stream);
  return _XpFileDates::Write(m_identifier.GetBuffer(), creation, modified, access);
}
