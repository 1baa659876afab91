#pragma once

#include <cstdint>
#include <vector>

#include "IXpFileOpProgressObserver.h"
#include "XpAbstractFile.h"
#include "XpErr.h"
#include "XpSharedPtr.h"
#include "XpString.h"

// File-system operations on UTF-8 paths. The tests here keep no state, may
// be called from any thread and answer false whenever the system cannot
// answer; symbolic links are followed.
namespace XpFileOperation {

// Something that is not a directory exists at the path.
bool IsFileAvailable(const XpStringT<char>& path);

// A directory exists at the path.
bool IsDirAvailable(const XpStringT<char>& path);

// Something exists at the path; *isDir (when given) tells whether it is a
// directory, and is false when nothing exists.
bool IsPathAvailable(const XpStringT<char>& path, bool* isDir);

// The last component begins with '.'. Final '/'s are ignored; the last
// component of "/" is empty, that of a path without '/' the whole path.
bool IsHidden(const XpStringT<char>& path);

// True when the caller may neither write, execute nor delete the path
// (delete: the parent directory is writable) but may read it; these access
// checks are made in that order and use the real user. When they do not
// settle the case, true when the path carries the append-only inode flag
// (FS_APPEND_FL from FS_IOC_GETFLAGS, links followed), which is how this
// platform marks a file whose contents may not be rewritten. Only regular
// files and directories are opened for that flag; false when it cannot be
// read. Note that the access checks pass for root on every path of a
// writable file system, so for root only the flag decides.
bool IsReadOnly(const XpStringT<char>& path);

// The path's folder holds a file (anything but a folder) whose name begins
// with the path's name without its extension: a prefix test, so for
// /d/report.txt the file /d/report-old.pdf counts. A path without a folder
// part has no folder to look in: false. A name that is all extension
// (".profile") is its own prefix; a path ending in '/' gives false.
bool IsFileAvailableNoExt(const XpStringT<char>& path);

// ---- Volumes, attributes and probes ----

// The volume holding the path answers within one second.
bool IsDeviceAvailable(const XpStringT<char>& path);
// Hidden means a name beginning with '.': there is no attribute to set.
XpErr SetHidden(const XpStringT<char>& path, bool hidden);
XpErr SetReadOnly(const XpStringT<char>& path, bool readOnly);
bool IsEnableReadWrite(const XpStringT<char>& path);
bool IsDirWritable(const XpStringT<char>& dir);
std::uint64_t getTotalSize(const std::vector<XpStringT<char>>& paths);

// ---- Creation ----

XpErr CreateNewFile(const XpStringT<char>& path);
XpStringT<char> CreateTempFile(const XpStringT<char>& dir, const char* prefix, unsigned digits, const char* middle,
                               const char* suffix);
XpErr MakeDir(const XpStringT<char>& path);
XpErr MakeDirRecursively(const XpStringT<char>& path);

// ---- Copying and moving ----

XpErr CopyFile(XpSharedPtr<XpAbstractFile> source, const XpStringT<char>& destination,
               IXpFileOpProgressObserver* observer);
XpErr CopyFile(XpSharedPtr<XpAbstractFile> source, const XpStringT<char>& dir, bool renameIfExists,
               IXpFileOpProgressObserver* observer, XpStringT<char>* outPath);
XpErr CopyFile(const XpStringT<char>& src, const XpStringT<char>& dst, bool useUI, IXpFileOpProgressObserver* observer);
XpErr MoveFile(const XpStringT<char>& src, const XpStringT<char>& dst, bool useUI, IXpFileOpProgressObserver* observer);
XpErr CopyFileSafely(const XpStringT<char>& src, const XpStringT<char>& dst, bool useUI,
                     IXpFileOpProgressObserver* observer);
XpErr copyFileWithoutUI(const XpStringT<char>& src, const XpStringT<char>& dst, IXpFileOpProgressObserver* observer);
XpErr moveFileWithoutUI(const XpStringT<char>& src, const XpStringT<char>& dst, IXpFileOpProgressObserver* observer);
XpErr RenameFile(const char* from, const char* to);
XpErr ConcatenateFiles(const std::vector<XpStringT<char>>& inputs, XpStringT<char> output,
                       IXpFileOpProgressObserver* observer);

// The folder requests: every item into the folder, replacing.
XpErr copyFiles(const std::vector<XpStringT<char>>& paths, const XpStringT<char>& dir);
XpErr moveFiles(const std::vector<XpStringT<char>>& paths, const XpStringT<char>& dir);

template <class Container>
XpErr CopyFiles(const Container& items, const XpStringT<char>& dir, bool useUI, IXpFileOpProgressObserver* observer);
template <class Container>
XpErr MoveFiles(const Container& items, const XpStringT<char>& dir, bool useUI, IXpFileOpProgressObserver* observer);

// ---- Removal ----

XpErr RemoveDir(const XpStringT<char>& path, bool recursive, IXpFileOpProgressObserver* observer);
XpErr removeDir(const XpStringT<char>& path);
XpErr removeFile(const XpStringT<char>& path);
XpErr removeFileWithoutUI(const XpStringT<char>& path, bool unused);
XpErr removeFiles(const std::vector<XpStringT<char>>& paths, bool toTrash);
XpErr removeFileToRecycleBin(const XpStringT<char>& path);

}  // namespace XpFileOperation

#include "XpFileOperation.inl"
