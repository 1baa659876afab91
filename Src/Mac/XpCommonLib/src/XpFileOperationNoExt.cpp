#include "XpDir.h"
#include "XpFileOperation.h"
#include "XpPathUtil.h"

namespace XpFileOperation {

bool IsFileAvailableNoExt(const XpStringT<char>& path) {
  // NOTE: a name that is all extension (".profile") would leave an empty
  // prefix that every file matches; the whole name is the prefix then.
  XpStringT<char> prefix = XpPathUtil::GetFileName(path);
  if (prefix.IsEmpty()) prefix = XpPathUtil::GetFileFullName(path);
  if (prefix.IsEmpty()) return false;
  XpDir dir(XpPathUtil::GetFileDir(path));
  if (dir.StartEnum(XpAbstractDir::enumFiles | XpAbstractDir::enumNameHead, prefix) != xperrOk) return false;
  bool found = static_cast<bool>(dir.EnumNext());
  dir.FinishEnum();
  return found;
}

}  // namespace XpFileOperation
