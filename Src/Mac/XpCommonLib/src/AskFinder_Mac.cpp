/*
 * Turns paths into FSRef values and carries out move and duplicate requests through the platform
 * file manager. FSPathMakeRef resolves only the folder part with realpath and keeps the last name
 * as given, so a symbolic link is referenced itself rather than its target. request checks the
 * destination and, unless replacing, every name clash before it hands all paths to the file
 * manager in one call.
 */
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <vector>

#include "AskFinder.h"
#include "XpPlatformServices.h"
#include "_XpStdText.h"
#include "platform/FileManager.h"

namespace {

using _XpStdText::withoutTrailingSlashes;

std::string lastComponent(const std::string& path) {
  auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Folder part, "." for a bare name.
std::string folderPart(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  // A slash at index 0 means the root, e.g. "/etc" gives "/" rather than "".
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Appending instead of "/" + name, which GCC 12 misreads at -O3 as an
// overlapping copy.
std::string joined(const std::string& folder, const std::string& name) {
  std::string result = folder;
  if (result.empty() || result.back() != '/') result += '/';
  result += name;
  return result;
}

// Empty when realpath fails, e.g. for a missing folder; callers treat empty as failure.
std::string resolved(const std::string& path) {
  char buffer[PATH_MAX];
  return ::realpath(path.c_str(), buffer) != nullptr ? std::string(buffer) : std::string();
}

bool request(const std::list<FSRef>& items, const FSRef& dstDir, bool replacing, bool copy) {
  struct stat st {};
  // stat follows links, so a link to a folder is accepted as destination.
  if (dstDir.path.empty() || ::stat(dstDir.path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  std::vector<std::string> paths;
  for (const FSRef& item : items) {
    if (item.path.empty()) return false;
    if (!replacing) {
      const std::string target = joined(dstDir.path, lastComponent(item.path));
      struct stat taken {};
      // lstat makes even a dangling link count as taken; one clash fails the whole request before
      // anything is moved or copied.
      if (::lstat(target.c_str(), &taken) == 0) return false;
    }
    paths.push_back(item.path);
  }
  platform::FileManager& manager = XpPlatformServices::GetFileManager();
  return copy ? manager.copyItemsInto(paths, dstDir.path) : manager.moveItemsInto(paths, dstDir.path);
}

}  // namespace

bool FSPathMakeRef(const char* path, FSRef* ref, bool* isDirectory) {
  if (path == nullptr || path[0] == '\0' || ref == nullptr) return false;
  std::string text = withoutTrailingSlashes(path);
  std::string name = lastComponent(text);
  std::string full;
  // "/", "." and ".." have no name that could be kept, so the whole path is resolved instead.
  if (text == "/" || name == "." || name == "..") {
    full = resolved(text);
  } else {
    std::string folder = resolved(folderPart(text));
    if (!folder.empty()) full = joined(folder, name);
  }
  struct stat st {};
  // lstat only checks that the entry itself exists, so a dangling link still gets a reference.
  if (full.empty() || ::lstat(full.c_str(), &st) != 0) return false;
  if (isDirectory != nullptr) {
    struct stat followed {};
    *isDirectory = ::stat(full.c_str(), &followed) == 0 && S_ISDIR(followed.st_mode);
  }
  ref->path = std::move(full);
  return true;
}

namespace AskFinder {

bool MoveItem(const std::list<FSRef>& items, const FSRef& dstDir, bool replacing) {
  return request(items, dstDir, replacing, false);
}

bool DuplicateItem(const std::list<FSRef>& items, const FSRef& dstDir, bool replacing) {
  return request(items, dstDir, replacing, true);
}

}  // namespace AskFinder
