#pragma once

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

}  // namespace XpFileOperation
