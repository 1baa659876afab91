#include <errno.h>
#include <unistd.h>

#include "XpDir.h"
#include "XpFileOperation.h"
#include "XpPathUtil.h"

namespace {

void announce(IXpFileOpProgressObserver* observer, const XpStringT<char>& name) {
  if (observer == nullptr) return;
  observer->currentName = name;
  observer->OnProgress(0.0);  // removals are not cancelled
}

void countOne(IXpFileOpProgressObserver* observer) {
  if (observer != nullptr) ++observer->doneCount;
}

}  // namespace

namespace XpFileOperation {

// The tree is walked with the kinds the directory reader reports, so no
// entry is asked about again; symbolic links come as files and are
// removed, never followed.
XpErr RemoveDir(const XpStringT<char>& path, bool recursive, IXpFileOpProgressObserver* observer) {
  if (!recursive) {
    if (observer != nullptr) {
      observer->totalCount = 1;
      observer->doneCount = 0;
      announce(observer, path);
    }
    XpErr err = removeDir(path);
    if (err == xperrOk && observer != nullptr) {
      observer->doneCount = 1;
      observer->OnProgress(0.0);
    }
    return err;
  }

  XpDir dir(path);
  // Nested calls find the count already set and leave it.
  if (observer != nullptr && observer->totalCount == 0) {
    observer->totalCount = dir.GetCountOfObjects(true) + 1;
    observer->doneCount = 0;
  }
  XpErr err = dir.StartEnum(XpAbstractDir::enumAll, XpStringT<char>(""));
  if (err != xperrOk) return err;
  for (XpSharedPtr<XpAbstractFSObj> entry = dir.EnumNext(); entry; entry = dir.EnumNext()) {
    const XpStringT<char> entryPath = entry->GetIdentifier();
    if (entry->IsDir()) {
      err = RemoveDir(entryPath, true, observer);
    } else {
      announce(observer, entryPath);
      err = removeFile(entryPath);
      countOne(observer);
    }
    if (err != xperrOk) break;
  }
  dir.FinishEnum();
  if (err != xperrOk) return err;
  announce(observer, path);
  err = removeDir(path);
  countOne(observer);
  return err;
}

XpErr removeDir(const XpStringT<char>& path) {
  if (!IsDeviceAvailable(path)) return xperrFileDeviceUnavailable;
  const char* text = path.GetBuffer();
  if (text != nullptr && text[0] != '\0' && ::rmdir(text) == 0) return xperrOk;
  switch (text == nullptr || text[0] == '\0' ? ENOENT : errno) {
    case EACCES:
    case EROFS:
      return xperrFileAccessDenied;
    case ENOTEMPTY:
    case EEXIST:  // the other answer the system may give for a folder that is not empty
      return xperrFileDirNotEmpty;
    default:
      return xperrFileRemoveFailed;
  }
}

XpErr removeFile(const XpStringT<char>& path) {
  if (!XpPathUtil::IsRelativePath(path) && !IsDeviceAvailable(path)) return xperrFileDeviceUnavailable;
  const char* text = path.GetBuffer();
  if (text != nullptr && text[0] != '\0' && ::unlink(text) == 0) return xperrOk;
  int error = text == nullptr || text[0] == '\0' ? ENOENT : errno;
  return error == ENOENT ? xperrFileNotFound : xperrFileRemoveFailed;
}

XpErr removeFileWithoutUI(const XpStringT<char>& path, bool) { return removeFile(path); }

}  // namespace XpFileOperation
