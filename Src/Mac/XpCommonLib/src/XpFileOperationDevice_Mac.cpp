#include <sys/stat.h>

#include <string>

#include "XpFileAvailableChecker.h"
#include "XpFileOperation.h"
#include "XpPathUtil.h"
#include "_XpFileAvailableCheckerTesting.h"
#include "_XpMountTable_Mac.h"

namespace {

// The last folder whose volume answered on a local file system. Every
// removal and directory creation asks about its volume, so a tree of
// thousands of entries would otherwise resolve links and search the mount
// table per entry. The answer stands while the folder is the same object
// on the same device and the mount table has not changed: a local volume
// cannot stop answering without being unmounted.
struct Remembered {
  std::string folder;
  dev_t device = 0;
  std::uint64_t generation = 0;
  bool valid = false;
};

thread_local Remembered t_last;

// The nearest existing folder the volume question is decided by: the path
// itself when it is a folder, else its parent when that is one. Empty when
// neither (the full question then decides).
std::string decidingFolder(const XpStringT<char>& path, struct stat* info) {
  const char* text = path.GetBuffer();
  if (text == nullptr || text[0] != '/') return std::string();
  if (::stat(text, info) == 0 && S_ISDIR(info->st_mode)) return std::string(text);
  XpStringT<char> parent = XpPathUtil::GetFileDir(path);
  const char* parentText = parent.GetBuffer();
  if (parentText == nullptr || parentText[0] != '/' || ::stat(parentText, info) != 0 || !S_ISDIR(info->st_mode)) {
    return std::string();
  }
  return std::string(parentText);
}

}  // namespace

namespace XpFileOperation {

bool IsDeviceAvailable(const XpStringT<char>& path) {
  struct stat info;
  const std::string folder = decidingFolder(path, &info);
  const std::uint64_t generation = _XpMountTable::Current()->generation;
  // With the test seam in place any folder may be declared a network one.
  const bool seam = _XpFileAvailableCheckerTesting::Installed() != nullptr;
  if (!seam && !folder.empty() && t_last.valid && t_last.folder == folder && t_last.device == info.st_dev &&
      t_last.generation == generation) {
    return true;
  }

  const XpStringT<char> root = XpPathUtil::GetRootPath(path);
  bool available;
  {
    // Destroying the checker waits for its worker: on a hung volume the
    // answer is false, but it comes only when the hung check returns.
    XpFileAvailableChecker checker(true);
    available = checker.IsDirAvailableWithTimeOut(root, 1);
  }
  // The mount root answers differently for itself and for the names in
  // it (a missing volume), so it is never remembered.
  const XpStringT<char> mountRoot = XpPathUtil::GetMountRoot();
  const XpStringT<char> folderText(folder.c_str());
  if (available && !seam && !folder.empty() && !XpFileAvailableChecker::isNetworkPath(folderText) &&
      (mountRoot.IsEmpty() || !XpPathUtil::IsEqualPath(folderText, mountRoot))) {
    t_last = Remembered{folder, info.st_dev, generation, true};
  } else {
    t_last.valid = false;
  }
  return available;
}

}  // namespace XpFileOperation
