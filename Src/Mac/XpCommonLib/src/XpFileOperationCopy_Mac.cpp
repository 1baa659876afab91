#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <typeinfo>

#include "XpFile.h"
#include "XpFileOperation.h"
#include "XpPathUtil.h"
#include "XpPlatformServices.h"
#include "_XpStdText.h"
#include "platform/FileManager.h"

namespace {

using _XpStdText::str;

constexpr long long cChunk = 262144;
constexpr long long cUnwatchedRun = 64LL << 20;

bool exists(const char* path) {
  struct stat info;
  return path != nullptr && path[0] != '\0' && ::lstat(path, &info) == 0;
}

// Removes what a failed step left at the path: a file, a link or, when a
// folder was copied, the whole tree. Results are not needed by the callers.
void removeItem(const XpStringT<char>& path) {
  struct stat info;
  const char* text = path.GetBuffer();
  if (text == nullptr || text[0] == '\0' || ::lstat(text, &info) != 0) return;
  if (S_ISDIR(info.st_mode)) {
    XpFileOperation::RemoveDir(path, true, nullptr);
  } else {
    ::unlink(text);
  }
}

// A fresh folder beside the destination where a folder request can place
// an item under its own name without replacing anything of the user's.
XpStringT<char> makePrivateFolder(const XpStringT<char>& dir) {
  const char* base = dir.IsEmpty() ? "." : dir.GetBuffer();
  const char* separator = base[std::strlen(base) - 1] == '/' ? "" : "/";
  std::vector<char> pattern(std::strlen(base) + 16);
  std::snprintf(pattern.data(), pattern.size(), "%s%s.xp-XXXXXX", base, separator);
  if (::mkdtemp(pattern.data()) == nullptr) return XpStringT<char>("");
  return XpStringT<char>(pattern.data());
}

// CopyFile and MoveFile with the folder requests. The request places the
// item in a folder under the item's own name, replacing what has that name
// there; when the destination's name differs, the request works in a
// private folder beside the destination (so that no unrelated item of the
// source's name is replaced or, after a failed rename, removed), and the
// placed item is then renamed onto the destination.
XpErr throughFolderRequest(const XpStringT<char>& src, const XpStringT<char>& dst, bool move) {
  const XpStringT<char> dir = XpPathUtil::GetFileDir(dst);
  const XpStringT<char> name = XpPathUtil::GetFileFullName(src);
  const std::vector<XpStringT<char>> items{src};
  if (XpPathUtil::GetFileFullName(dst) == name) {
    return move ? XpFileOperation::MoveFiles(items, dir, true, nullptr)
                : XpFileOperation::CopyFiles(items, dir, true, nullptr);
  }
  const XpStringT<char> folder = makePrivateFolder(dir);
  if (folder.IsEmpty()) return move ? xperrFileMoveFailed : xperrFileCopyFailed;
  XpErr err = move ? XpFileOperation::MoveFiles(items, folder, true, nullptr)
                   : XpFileOperation::CopyFiles(items, folder, true, nullptr);
  if (err == xperrOk) {
    const XpStringT<char> placed = XpPathUtil::Concatenate(folder, name);
    err = XpFileOperation::moveFileWithoutUI(placed, dst, nullptr);
    if (err != xperrOk) {
      if (move) {
        XpFileOperation::moveFileWithoutUI(placed, src, nullptr);
      } else {
        removeItem(placed);
      }
    }
  }
  // NOTE: only an empty folder is removed: should a moved item fail to go
  // back, it stays here rather than being lost.
  ::rmdir(folder.GetBuffer());
  return err;
}

// The file objects' errno table, with the caller's answer for the rest.
XpErr fileError(int error, int mode, XpErr fallback) {
  errno = error;
  XpErr mapped = XpFile::getXpErr(mode);
  return mapped == xperrFileFailed ? fallback : mapped;
}

XpErr writeAll(int fd, const char* data, long long size) {
  while (size > 0) {
    ssize_t done = ::write(fd, data, static_cast<std::size_t>(size));
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return fileError(done < 0 ? errno : ENOSPC, XpAbstractFile::openWrite, xperrFileWriteFailed);
    data += done;
    size -= done;
  }
  return xperrOk;
}

// Copies from one input file to a descriptor in chunks: in the kernel
// (copy_file_range, no passage through user memory) where the two file
// systems allow it, else through the caller's buffer.
class ChunkCopier {
 public:
  explicit ChunkCopier(char* buffer) : m_buffer(buffer) {}
  ~ChunkCopier() { close(); }
  ChunkCopier(const ChunkCopier&) = delete;
  ChunkCopier& operator=(const ChunkCopier&) = delete;

  // Opens the path for reading from `offset`.
  XpErr open(const XpStringT<char>& path, long long offset) {
    const char* text = path.GetBuffer();
    m_fd = (text != nullptr && text[0] != '\0' && offset >= 0) ? ::open(text, O_RDONLY | O_CLOEXEC)
                                                               : (errno = ENOENT, -1);
    if (m_fd < 0) return fileError(errno, XpAbstractFile::openRead, xperrFileOpenFailed);
    m_offset = static_cast<off_t>(offset);
    return xperrOk;
  }
  // Reads from `offset` of what the open descriptor `fd` names, whatever
  // its path names by now; `fd` itself and its position are left alone.
  XpErr adopt(int fd, long long offset) {
    m_fd = (fd >= 0 && offset >= 0) ? ::fcntl(fd, F_DUPFD_CLOEXEC, 0) : (errno = EBADF, -1);
    if (m_fd < 0) return fileError(errno, XpAbstractFile::openRead, xperrFileOpenFailed);
    m_offset = static_cast<off_t>(offset);
    return xperrOk;
  }
  void close() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
  }
  bool active() const { return m_fd >= 0; }
  long long offset() const { return static_cast<long long>(m_offset); }
  long long size() const {
    struct stat info;
    return ::fstat(m_fd, &info) == 0 ? static_cast<long long>(info.st_size) : -1;
  }

  // Bytes copied (> 0), 0 at the end of the input, -1 on failure (*err
  // set). Fewer bytes than asked do not mean the end.
  long long next(int out, long long want, XpErr* err) {
    for (;;) {
      if (m_kernel) {
        ssize_t done = ::copy_file_range(m_fd, &m_offset, out, nullptr, static_cast<std::size_t>(want), 0);
        if (done >= 0) return done;
        if (errno == EINTR) continue;
        // Not between these files (other file systems, special files):
        // the buffer does it.
        if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP && errno != EBADF) {
          *err = fileError(errno, XpAbstractFile::openWrite, xperrFileWriteFailed);
          return -1;
        }
        m_kernel = false;
      }
      ssize_t got = ::pread(m_fd, m_buffer, static_cast<std::size_t>(want < cChunk ? want : cChunk), m_offset);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        *err = fileError(errno, XpAbstractFile::openRead, xperrFileReadFailed);
        return -1;
      }
      if (got > 0) {
        *err = writeAll(out, m_buffer, got);
        if (*err != xperrOk) return -1;
        m_offset += got;
      }
      return got;
    }
  }

 private:
  char* m_buffer;
  int m_fd = -1;
  off_t m_offset = 0;
  bool m_kernel = true;
};

}  // namespace

namespace XpFileOperation {

// The data go to the destination through its descriptor in whole chunks
// (no second buffer in between). A source that is a plain XpFile is read
// through its own Read for the first chunk (which proves it readable and
// settles short files); the rest is copied by the kernel from the open
// file's own descriptor at the stream's position (never from its path,
// which may name another file by now), chunk by chunk so that progress and
// cancellation still come between chunks, and the stream is left at the
// end of what was copied, as reading would have left it.
XpErr CopyFile(XpSharedPtr<XpAbstractFile> source, const XpStringT<char>& destination,
               IXpFileOpProgressObserver* observer) {
  if (!source) return xperrFileInvalidArgument;
  // NOTE: a destination that cannot be opened is left alone: nothing was
  // written to it, and what is there (a file the caller may not write,
  // say) is not this call's to remove.
  const char* target = destination.GetBuffer();
  const int out = (target != nullptr && target[0] != '\0')
                      ? ::open(target, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)
                      : (errno = ENOENT, -1);
  if (out < 0) return fileError(errno, XpAbstractFile::openWrite, xperrFileOpenFailed);
  bool cancel = false;
  XpErr copyErr = xperrOk;
  char* buffer = static_cast<char*>(std::malloc(cChunk));
  if (buffer == nullptr) {
    copyErr = xperrNoMemory;
  } else {
    const long long total = source->GetSize();
    long long copied = 0;
    if (observer != nullptr) {
      observer->currentName = source->GetIdentifier();
      observer->destinationName = destination;
      observer->percent = 0.0;
      observer->stateFlag = false;
      cancel = observer->OnProgress(0.0);
    }
    const bool plainFile = typeid(*source.get()) == typeid(XpFile);
    ChunkCopier kernel(buffer);
    while (!cancel) {
      long long got = 0;
      if (kernel.active()) {
        // Nobody watches the chunks without an observer: let the kernel
        // take bigger steps.
        got = kernel.next(out, observer != nullptr ? cChunk : cUnwatchedRun, &copyErr);
        if (got <= 0) break;
      } else {
        XpErr readErr = source->Read(buffer, cChunk, &got);
        if (readErr == xperrFileEndOfFile && got <= 0) break;
        if (readErr != xperrOk && readErr != xperrFileEndOfFile) {
          copyErr = readErr;
          break;
        }
        copyErr = writeAll(out, buffer, got);
        if (copyErr != xperrOk) break;
        if (plainFile && got == cChunk && copied == 0) {
          kernel.adopt(static_cast<const XpFile&>(*source.get()).GetDescriptor(), source->GetCurrentPosition());
        }
      }
      copied += got;
      if (observer != nullptr) {
        observer->percent = total > 0 ? static_cast<double>(copied) * 100.0 / static_cast<double>(total) : 100.0;
        cancel = observer->OnProgress(observer->percent);
      }
      if (!kernel.active() && got < cChunk) break;
    }
    if (kernel.active()) source->Seek(kernel.offset(), XpAbstractFile::seekBegin);
    kernel.close();
    std::free(buffer);
  }
  XpErr closeErr = ::close(out) == 0 ? xperrOk : fileError(errno, XpAbstractFile::openWrite, xperrFileFailed);
  if (cancel) {
    removeFile(destination);
    return xperrFileCancelled;
  }
  XpErr result = copyErr != xperrOk ? copyErr : closeErr;
  if (result == xperrOk) {
    XpDateTime creation, modified;
    result = source->GetDateTime(&creation, &modified, nullptr);
    XpFile dates(destination);
    if (result == xperrOk) result = dates.SetDateTime(&creation, &modified, nullptr);
    if (result == xperrOk) {
      const bool readOnly = source->IsReadOnly();
      result = SetReadOnly(destination, readOnly);
      // NOTE: only a privileged process may set the flag that stands for
      // read-only here, so for everyone else every copy of a file they
      // cannot write (from a read-only volume, say) would fail after the
      // data were written. The copy stands then, without the flag.
      if (result == xperrFileAttributeFailed && readOnly && errno == EPERM) result = xperrOk;
    }
    // NOTE: the source's hidden state is not carried over. Hidden is a name
    // beginning with '.', which the destination's name already decides;
    // SetHidden has nothing to set and would fail every copy here.
  }
  if (result != xperrOk) removeFile(destination);
  return result;
}

XpErr CopyFile(XpSharedPtr<XpAbstractFile> source, const XpStringT<char>& dir, bool renameIfExists,
               IXpFileOpProgressObserver* observer, XpStringT<char>* outPath) {
  if (!source) return xperrFileInvalidArgument;
  const XpStringT<char> sourcePath = source->GetIdentifier();
  XpStringT<char> target = XpPathUtil::Concatenate(dir, XpPathUtil::GetFileFullName(sourcePath));
  XpErr err = CreateNewFile(target);
  if (err == xperrFileExists && renameIfExists) {
    const XpStringT<char> name = XpPathUtil::GetFileName(sourcePath);
    const XpStringT<char> ext = XpPathUtil::GetFileExt(sourcePath);
    // Bounded by the counter's range; each taken name costs one failed
    // exclusive create.
    for (unsigned n = 2; err == xperrFileExists && n != 0; ++n) {
      char number[16];
      std::snprintf(number, sizeof number, "%u", n);
      target = XpPathUtil::Concatenate(dir, name + " (" + number + ")" + ext);
      err = CreateNewFile(target);
    }
  }
  if (err != xperrOk) return err;
  XpSharedPtr<XpAbstractFile> hold = source;
  err = CopyFile(hold, target, observer);
  if (err != xperrOk) {
    removeFile(target);
  } else if (outPath != nullptr) {
    *outPath = target;
  }
  return err;
}

XpErr copyFileWithoutUI(const XpStringT<char>& src, const XpStringT<char>& dst, IXpFileOpProgressObserver*) {
  return XpPlatformServices::GetFileManager().copyItem(str(src), str(dst)) ? xperrOk : xperrFileCopyFailed;
}

XpErr moveFileWithoutUI(const XpStringT<char>& src, const XpStringT<char>& dst, IXpFileOpProgressObserver*) {
  return XpPlatformServices::GetFileManager().moveItem(str(src), str(dst)) ? xperrOk : xperrFileCopyFailed;
}

XpErr CopyFile(const XpStringT<char>& src, const XpStringT<char>& dst, bool useUI, IXpFileOpProgressObserver* observer) {
  if (!useUI) return copyFileWithoutUI(src, dst, observer);
  return throughFolderRequest(src, dst, false);
}

XpErr MoveFile(const XpStringT<char>& src, const XpStringT<char>& dst, bool useUI, IXpFileOpProgressObserver* observer) {
  if (!useUI) return moveFileWithoutUI(src, dst, observer);
  return throughFolderRequest(src, dst, true);
}

// The copy goes to a reserved temporary name beside the destination and
// replaces the destination in one step only when complete, so a failure
// at any point leaves the destination as it was (a destination this call
// created, empty, is removed again). The file manager refuses existing
// targets, so the reserved (empty) name is freed just before the copy
// writes it, and the last step replaces rather than moves.
XpErr CopyFileSafely(const XpStringT<char>& src, const XpStringT<char>& dst, bool useUI,
                     IXpFileOpProgressObserver* observer) {
  const XpStringT<char> tmp = CreateTempFile(XpPathUtil::GetFileDir(dst), "", 8, "", ".tmp");
  if (tmp.IsEmpty()) return xperrFileFailed;
  XpErr created = CreateNewFile(dst);
  XpErr result = created;
  if (created == xperrOk || created == xperrFileExists) {
    ::unlink(tmp.GetBuffer());
    result = CopyFile(src, tmp, useUI, observer);
    if (result == xperrOk && !XpPlatformServices::GetFileManager().replaceItem(str(tmp), str(dst))) {
      result = xperrFileCopyFailed;
    }
    if (result != xperrOk && created == xperrOk) removeFile(dst);
  }
  removeItem(tmp);
  return result;
}

XpErr RenameFile(const char* from, const char* to) {
  if (from == nullptr || to == nullptr) return xperrFileOpenFailed;
  const XpStringT<char> fromPath(from), toPath(to);
  if (!IsDeviceAvailable(fromPath) || !IsDeviceAvailable(toPath)) return xperrFileDeviceUnavailable;
  // An entry counts, also a link that leads nowhere.
  if (!exists(from) || exists(to)) return xperrFileOpenFailed;
  return XpPlatformServices::GetFileManager().moveItem(from, to) ? xperrOk : xperrFileMoveFailed;
}

// Inputs and output are handled through descriptors and the kernel copies
// the data (see ChunkCopier); chunks, progress and cancellation as for the
// stream copy.
XpErr ConcatenateFiles(const std::vector<XpStringT<char>>& inputs, XpStringT<char> output,
                       IXpFileOpProgressObserver* observer) {
  const char* target = output.GetBuffer();
  const int out = (target != nullptr && target[0] != '\0')
                      ? ::open(target, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)
                      : (errno = ENOENT, -1);
  if (out < 0) return fileError(errno, XpAbstractFile::openWrite, xperrFileOpenFailed);
  XpErr err = xperrOk;
  char* buffer = static_cast<char*>(std::malloc(cChunk));
  if (buffer == nullptr) {
    err = xperrNoMemory;
  } else {
    const std::uint64_t totalBytes = getTotalSize(inputs);
    std::uint64_t written = 0;
    if (observer != nullptr) {
      observer->destinationName = output;
      observer->totalCount = inputs.size();
    }
    for (std::size_t index = 0; index < inputs.size() && err == xperrOk; ++index) {
      ChunkCopier in(buffer);
      err = in.open(inputs[index], 0);
      if (err != xperrOk) break;
      const long long size = in.size();
      if (observer != nullptr) {
        observer->currentName = inputs[index];
        observer->doneCount = index;
      }
      // Exactly the measured size is taken; an input that shrank meanwhile
      // ends at its end instead of looping.
      for (long long handled = 0; handled < size && err == xperrOk;) {
        const long long got = in.next(out, size - handled < cChunk ? size - handled : cChunk, &err);
        if (got <= 0) break;
        handled += got;
        written += static_cast<std::uint64_t>(got);
        if (observer != nullptr) {
          observer->percent =
              totalBytes > 0 ? static_cast<double>(written) / static_cast<double>(totalBytes) * 100.0 : 100.0;
          if (observer->OnProgress(observer->percent)) err = xperrFileCancelled;
        }
      }
      in.close();
    }
    std::free(buffer);
  }
  XpErr closeErr = ::close(out) == 0 ? xperrOk : fileError(errno, XpAbstractFile::openWrite, xperrFileFailed);
  return err != xperrOk ? err : closeErr;
}

}  // namespace XpFileOperation
