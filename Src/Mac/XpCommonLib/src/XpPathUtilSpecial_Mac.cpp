/*
 * Finds the program's special folders (temporary files, application support, media folders, home
 * and its own bundle) through the platform environment. It also builds display forms of paths from
 * these folders. mainBundle locates the running executable and works out its bundle and resources
 * folders, and FindApplicationSpecifiedFile uses it to look up resources. The ellipsis tables hold
 * the special folder paths, filled once on first use and then read by GetEllipsisDisplayPath.
 * Failures give an empty string rather than an error code.
 */
#include <limits.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "IXpStringsManagersWrapper.h"
#include "XpFileOperation.h"
#include "XpPathUtil.h"
#include "_XpStdText.h"
#include "XpPlatformServices.h"
#include "platform/Bundle.h"
#include "platform/Environment.h"
#include "platform/StandardFolders.h"

namespace XpPathUtil {
namespace {

using _XpStdText::withoutTrailingSlashes;

// A null buffer is read as "" so the text can be handed to std::string.
const char* text(const XpStringT<char>& s) { return s.GetBuffer() != nullptr ? s.GetBuffer() : ""; }

std::optional<platform::StandardFolders::Kind> mediaKind(pathtype type) {
  switch (type) {
    case ptPictures: return platform::StandardFolders::Kind::Pictures;
    case ptMovies: return platform::StandardFolders::Kind::Movies;
    case ptMusic: return platform::StandardFolders::Kind::Music;
    case ptDesktop: return platform::StandardFolders::Kind::Desktop;
    default: return std::nullopt;
  }
}

// The running program's bundle and its resources folder; a program outside
// a bundle stands for its own folder as both.
struct MainBundle {
  std::string bundlePath;
  std::string resourcesPath;
  bool isBundle = false;
};

std::optional<MainBundle> mainBundle() {
  char buffer[PATH_MAX];
  // One byte of the buffer is left free; readlink does not add a terminator, so the length it
  // returns is used instead, and 0 or -1 counts as failure.
  ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return std::nullopt;
  std::string executable(buffer, static_cast<std::size_t>(n));
  if (auto bundle = platform::Bundle::bundlePathForExecutable(executable)) {
    return MainBundle{*bundle, *bundle + "/Contents/Resources", true};
  }
  auto slash = executable.find_last_of('/');
  if (slash == std::string::npos) return std::nullopt;
  // An executable directly in "/" gives "/" as its folder rather than an empty string.
  std::string folder = slash == 0 ? "/" : executable.substr(0, slash);
  return MainBundle{folder, folder, false};
}

// Only ASCII A to Z are folded; other bytes must match exactly, and both strings must hold at
// least count bytes.
bool equalsIgnoringAsciiCase(const char* a, const char* b, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// The folders GetEllipsisDisplayPath shortens, in the order tried.
constexpr pathtype kEllipsisTypes[] = {ptPictures, ptMovies, ptMusic, ptHome, ptDesktop};
constexpr int kEllipsisCount = sizeof kEllipsisTypes / sizeof kEllipsisTypes[0];

// paths[i] is the special path with one trailing slash removed, used for matching; displayName[i]
// is the same path as returned, used as the replacement.
struct EllipsisTables {
  std::string paths[kEllipsisCount];
  std::string displayName[kEllipsisCount];
};

// Filled once, by whichever thread calls first; the others wait for it.
const EllipsisTables& ellipsisTables() {
  static std::once_flag once;
  static EllipsisTables tables;
  // create is false, so building the tables never makes folders.
  std::call_once(once, [] {
    for (int i = 0; i < kEllipsisCount; ++i) {
      XpStringT<char> path = GetSpecialPath(kEllipsisTypes[i], false);
      tables.displayName[i] = text(path);
      CutTailPathDelimiter(path);
      tables.paths[i] = text(path);
    }
  });
  return tables;
}

}  // namespace

// Temporary, application support, the four media kinds and the bundle paths each have their own
// source; any other type falls back to the home folder. The bundle paths are returned at once, and
// application support ensures its own folder, so create is not used for them. For the rest,
// trailing slashes are removed and a missing folder is made when create is set; a failed creation
// gives an empty string.
XpStringT<char> GetSpecialPath(pathtype type, bool create) {
  const platform::Environment env = XpPlatformServices::GetEnvironment();
  std::string path;
  switch (type) {
    case ptTemporary: path = env.tempDir(); break;
    case ptAppResources:
    case ptAppBundle: {
      auto bundle = mainBundle();
      if (!bundle) return XpStringT<char>();
      return (type == ptAppBundle ? bundle->bundlePath : bundle->resourcesPath).c_str();
    }
    case ptAppSupport: {
      // NOTE: made whatever `create` says: the folder this stands for is
      // always there, while a fresh account may not have its data folder yet.
      path = withoutTrailingSlashes(env.applicationSupportDir());
      // If the folder cannot be ensured, the result is empty.
      if (!platform::ensurePrivateFolder(path)) return XpStringT<char>();
      return path.c_str();
    }
    default:
      if (auto kind = mediaKind(type)) {
        auto location = platform::makeStandardFolders(env)->location(*kind);
        if (!location) return XpStringT<char>();
        path = *location;
      } else {
        path = env.home();
      }
      break;
  }
  path = withoutTrailingSlashes(path);
  XpStringT<char> result(path.c_str());
  if (create && !XpFileOperation::IsDirAvailable(result) && XpFileOperation::MakeDirRecursively(result) != xperrOk) {
    return XpStringT<char>();
  }
  return result;
}

XpStringT<char> GetAppPreferencePath(const XpStringT<char>&, const XpStringT<char>& folder,
                                     const XpStringT<char>& subfolder, bool create) {
  // create is false here because this call creates application support itself; the first argument
  // is not used.
  XpStringT<char> support = GetSpecialPath(ptAppSupport, false);
  // NOTE: without the Application Support folder the joined path would be
  // relative to wherever the caller runs; nothing is the sound answer.
  if (support.IsEmpty()) return support;
  XpStringT<char> path = Concatenate(support, folder);
  if (!subfolder.IsEmpty()) path = Concatenate(path, subfolder);
  // The path is returned whether or not the folder could be made.
  if (create && !XpFileOperation::IsDirAvailable(path)) XpFileOperation::MakeDirRecursively(path);
  return path;
}

// Rebuilds the bare file name from the path and drops its folder, so "x/y/help.html" is looked up
// as "help.html". Inside a bundle that opens, the lookup goes to that bundle with the preferred
// languages and its answer is final. Otherwise the name is looked for in the resources folder, and
// it must exist there.
XpStringT<char> FindApplicationSpecifiedFile(const XpStringT<char>& path) {
  XpStringT<char> ext = GetFileExt(path);
  // Mid drops the leading dot that GetFileExt keeps.
  if (!ext.IsEmpty()) ext = ext.Mid(1, ext.Length() - 1);
  std::string file = text(GetFileName(path));
  if (file.empty()) return XpStringT<char>();
  if (!ext.IsEmpty()) file += std::string(".") + text(ext);
  auto bundle = mainBundle();
  if (!bundle) return XpStringT<char>();
  if (bundle->isBundle) {
    auto languages = platform::preferredLanguages(XpPlatformServices::GetEnvironment());
    if (auto opened = platform::Bundle::open(bundle->bundlePath, std::move(languages))) {
      auto found = opened->pathForResource(file);
      return found ? XpStringT<char>(found->c_str()) : XpStringT<char>();
    }
  }
  XpStringT<char> candidate = Concatenate(bundle->resourcesPath.c_str(), file.c_str());
  return XpFileOperation::IsFileAvailable(candidate) ? candidate : XpStringT<char>();
}

XpStringT<char> GetDisplayPathEx(const XpStringT<char>& path, IXpStringsManagersWrapper* strings, bool ellipsis) {
  const int length = path.Length();
  // A path starting with '<' is shown as the "not drive exists" message followed by the text after
  // the first '>'. "<v>/a/b/" gives the message plus "/a/b". A remainder of one character, such as
  // "/", is left out.
  if (length > 0 && path[0] == '<' && strings != nullptr) {
    std::string whole = text(path);
    auto close = whole.find('>');
    std::string rest = close != std::string::npos ? whole.substr(close + 1) : whole;
    XpStringT<char> result = strings->GetMessageString("Messages/DataBase/NotDriveExists");
    if (rest.size() > 1) {
      result += rest.c_str();
      CutTailPathDelimiter(result);
    }
    return result;
  }
  // The drive forms "C:" and "C:/" are both shown as "C:/".
  if (length == 2 && path[1] == ':') return path + "/";
  if (length == 3 && path[1] == ':' && path[2] == '/') return path;
  XpStringT<char> result = ellipsis ? GetEllipsisDisplayPath(path) : path;
  CutTailPathDelimiter(result);
  return result;
}

XpStringT<char> GetEllipsisDisplayPath(const XpStringT<char>& path) {
  const EllipsisTables& tables = ellipsisTables();
  const char* p = text(path);
  const std::size_t length = static_cast<std::size_t>(path.Length());
  // Entries are tried in kEllipsisTypes order and the first match wins. A match is a
  // case-insensitive prefix that ends the path or is followed by '/', so "/x/Pictures2" does not
  // match "/x/Pictures". Empty table entries are skipped.
  for (int i = 0; i < kEllipsisCount; ++i) {
    const std::string& prefix = tables.paths[i];
    if (prefix.empty() || length < prefix.size()) continue;
    if (!equalsIgnoringAsciiCase(p, prefix.c_str(), prefix.size())) continue;
    if (length != prefix.size() && p[prefix.size()] != '/') continue;
    return XpStringT<char>((tables.displayName[i] + std::string(p + prefix.size(), length - prefix.size())).c_str());
  }
  return path;
}

}  // namespace XpPathUtil
