#include <sys/stat.h>

#include <cerrno>
#include <list>
#include <string>

#include "AskFinder.h"
#include "NSStringStandIn.h"
#include "XpFile.h"
#include "XpFileOperation.h"
#include "XpPathUtil.h"
#include "XpPlatformServices.h"
#include "platform/FileManager.h"

NSString* getTrashPath() {
  std::string files = XpPlatformServices::GetFileManager().trashFilesFolder();
  if (files.empty()) return nullptr;
  return NSString::stringWithUTF8String(files.c_str());
}

namespace XpFileOperation {
namespace {

const char* text(const XpStringT<char>& s) { return s.GetBuffer() != nullptr ? s.GetBuffer() : ""; }

bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// Both paths name one file (also when one is a hard link of the other).
bool sameFile(const XpStringT<char>& a, const XpStringT<char>& b) {
  struct stat first {};
  struct stat second {};
  return ::stat(text(a), &first) == 0 && ::stat(text(b), &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

XpErr copyMoveFiles(const std::vector<XpStringT<char>>& paths, const XpStringT<char>& dir, bool copy) {
  const XpErr failed = copy ? xperrFileCopyFailed : xperrFileMoveFailed;
  // Every reference first: a request with an item that cannot be found
  // would do only part of what was asked.
  std::list<FSRef> items;
  for (const auto& path : paths) {
    FSRef ref;
    if (!FSPathMakeRef(text(XpPathUtil::GetFileSystemRepresentation(path)), &ref)) return failed;
    items.push_back(std::move(ref));
  }
  FSRef destination;
  if (!FSPathMakeRef(text(XpPathUtil::GetFileSystemRepresentation(dir)), &destination)) return failed;

  if (copy) return AskFinder::DuplicateItem(items, destination, true) ? xperrOk : xperrFileCopyFailed;
  if (!AskFinder::MoveItem(items, destination, true)) return xperrFileMoveFailed;

  // Between volumes a move may have ended as a copy; a source whose copy
  // is complete (same size) is removed, any other is left as it is.
  for (const auto& path : paths) {
    XpStringT<char> name;
    XpStringT<char> ext;
    XpPathUtil::SplitPath(path, nullptr, &name, &ext);
    XpStringT<char> target = dir + "/" + name + ext;
    if (!IsFileAvailable(target) || !IsFileAvailable(path)) continue;
    // NOTE: an item moved into its own folder is its own "target"; removing
    // it as a leftover would lose it.
    if (sameFile(path, target)) continue;
    long long targetSize = XpFile::GetSize(text(target));
    if (targetSize >= 0 && targetSize == XpFile::GetSize(text(path))) removeFileWithoutUI(path, false);
  }
  return xperrOk;
}

// Trashes `path` under the first free name in the trash folder `trash`: its
// own name, then "name(n).ext" for n = 1 … 99999. A name counts as taken
// when the trash holds an item or a record of that name.
XpErr trashUnderFreeName(const std::string& trash, const XpStringT<char>& path) {
  platform::FileManager& manager = XpPlatformServices::GetFileManager();
  const XpStringT<char> last = XpPathUtil::GetFileFullName(path);
  std::string infoFolder = trash;
  auto slash = infoFolder.find_last_of('/');
  infoFolder = (slash == std::string::npos ? std::string(".") : infoFolder.substr(0, slash)) + "/info/";
  XpStringT<char> name;
  XpStringT<char> ext;
  XpPathUtil::SplitPath(last, nullptr, &name, &ext);
  std::string candidate = text(last);
  for (int n = 1;; ++n) {
    bool taken = exists(trash + "/" + candidate) || exists(infoFolder + candidate + ".trashinfo");
    if (!taken) {
      if (manager.trashItem(text(path), candidate)) return xperrOk;
      // Someone else may have taken the name meanwhile: try the next one.
      if (errno != EEXIST) return xperrFileRemoveFailed;
    }
    if (n >= 100000) return xperrFileRemoveFailed;
    XpStringT<char> numbered;
    numbered.Format("%s(%d)%s", text(name), n, text(ext));
    candidate = text(numbered);
  }
}

}  // namespace

XpErr copyFiles(const std::vector<XpStringT<char>>& paths, const XpStringT<char>& dir) {
  return copyMoveFiles(paths, dir, true);
}

XpErr moveFiles(const std::vector<XpStringT<char>>& paths, const XpStringT<char>& dir) {
  return copyMoveFiles(paths, dir, false);
}

XpErr removeFileToRecycleBin(const XpStringT<char>& path) {
  NSAutoreleaseScope scope;
  NSString* trash = getTrashPath();
  if (trash == nullptr) return xperrFileRemoveFailed;
  return trashUnderFreeName(trash->UTF8String(), path);
}

XpErr removeFiles(const std::vector<XpStringT<char>>& paths, bool toTrash) {
  if (!toTrash) {
    for (const auto& path : paths) {
      XpErr err = removeFileWithoutUI(path, false);
      if (err != xperrOk) return err;
    }
    return xperrOk;
  }
  if (paths.empty()) return xperrOk;
  NSAutoreleaseScope scope;
  NSString* trash = getTrashPath();
  if (trash == nullptr) return xperrFileRemoveFailed;
  // One request: when an item is missing, nothing is trashed.
  for (const auto& path : paths) {
    if (!exists(text(path))) return xperrFileRemoveFailed;
  }
  // NOTE: each item is trashed where it is. Taking every name as an entry
  // of the first item's folder would trash files the caller never named
  // whenever the items come from several folders.
  XpErr result = xperrOk;
  for (const auto& path : paths) {
    if (trashUnderFreeName(trash->UTF8String(), path) != xperrOk) result = xperrFileRemoveFailed;
  }
  return result;
}

}  // namespace XpFileOperation
