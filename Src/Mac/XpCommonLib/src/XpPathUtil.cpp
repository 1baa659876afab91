/*
 * Handles POSIX path text held in XpStringT strings: splitting paths into folder, name and
 * extension, joining them, comparing them and trimming them. Most functions copy the text into
 * std::string through str, work on it there and convert back with xp. splitPath is the shared core
 * behind SplitPath, GetFileDir, GetFileName and ConvertExt. The root volume name is a process-wide
 * setting guarded by its own mutex. Separators are '/', and display names swap '/' with ':'.
 */
#include "XpPathUtil.h"

#include <strings.h>

#include <cctype>
#include <mutex>
#include <string>

#include "XpFileOperation.h"
#include "XpPlatformServices.h"
#include "platform/Environment.h"
#include "_XpStdText.h"

namespace {

using _XpStdText::str;
using _XpStdText::xp;

const char cInvalidChars[] = "/";
const char cInvalidCharsForDisplay[] = ":";

// Function-local statics are built on first use, so there is no cross-file initialisation order to
// rely on; the mutex guards rootVolumeName.
std::mutex& configMutex() {
  static std::mutex mutex;
  return mutex;
}
std::string& rootVolumeName() {
  static std::string value = "System";
  return value;
}

// The directory part keeps its trailing slash, and the extension keeps its dot. "/a/b.txt" gives
// "/a/", "b" and ".txt". "/a/b/" first loses its last slash and gives "/a/" and "b". ".profile"
// gives an empty name and ".profile" as the extension.
void splitPath(const std::string& path, std::string* dir, std::string* name, std::string* ext) {
  std::string work = path;
  // Only one trailing slash is dropped, and a lone "/" is kept.
  if (work.size() >= 2 && work.back() == '/') work.pop_back();
  std::string::size_type slash = work.rfind('/');
  std::string::size_type nameStart = slash == std::string::npos ? 0 : slash + 1;
  std::string::size_type dot = work.rfind('.');
  bool hasExt = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  if (dir != nullptr) *dir = slash == std::string::npos ? std::string() : work.substr(0, slash + 1);
  if (name != nullptr) *name = work.substr(nameStart, hasExt ? dot - nameStart : std::string::npos);
  if (ext != nullptr) *ext = hasExt ? work.substr(dot) : std::string();
}

}  // namespace

namespace XpPathUtil {

XpStringT<char> GetMountRoot() { return xp(XpPlatformServices::GetEnvironment().mountRoot()); }

void SetRootVolumeName(const XpStringT<char>& value) {
  std::lock_guard<std::mutex> lock(configMutex());
  rootVolumeName() = str(value);
}

XpStringT<char> GetRootVolumeName() {
  std::lock_guard<std::mutex> lock(configMutex());
  return xp(rootVolumeName());
}

bool IsValidDriveLetter(char letter) {
  return (letter >= 'a' && letter <= 'z') || (letter >= 'A' && letter <= 'Z');
}

const char* InvalidChars() { return cInvalidChars; }
const char* InvalidCharsForDisplay() { return cInvalidCharsForDisplay; }

void CutTailPathDelimiter(XpStringT<char>& path) {
  int length = path.Length();
  // Removes at most one trailing slash.
  if (length > 0 && path[length - 1] == '/') path = path.Left(length - 1);
}

void AppendTailPathDelimiter(XpStringT<char>& path) {
  int length = path.Length();
  if (length == 0 || path[length - 1] != '/') path += "/";
}

// Both paths get a trailing slash before the case-insensitive comparison, so "/a" is not taken as
// the parent of "/ab": "/a/" and "/ab/" differ in their first three characters. An empty path
// becomes "/".
int CheckPathRelationship(const XpStringT<char>& first, const XpStringT<char>& second) {
  std::string a = str(first);
  std::string b = str(second);
  if (a.empty() || a.back() != '/') a += '/';
  if (b.empty() || b.back() != '/') b += '/';
  if (a.size() == b.size()) return ::strcasecmp(a.c_str(), b.c_str()) == 0 ? prEqual : prUnrelated;
  if (a.size() < b.size()) return ::strncasecmp(a.c_str(), b.c_str(), a.size()) == 0 ? prParent : prUnrelated;
  return ::strncasecmp(a.c_str(), b.c_str(), b.size()) == 0 ? prChild : prUnrelated;
}

bool IsEqualPath(const XpStringT<char>& first, const XpStringT<char>& second) {
  return CheckPathRelationship(first, second) == prEqual;
}

// A slash is added between the parts only when base is not empty, and only one leading slash of
// tail is dropped: "/a" and "/b" give "/a/b".
XpStringT<char> Concatenate(const XpStringT<char>& base, const XpStringT<char>& tail) {
  std::string result = str(base);
  if (!result.empty() && result.back() != '/') result += '/';
  const char* t = tail.GetBuffer();
  if (t != nullptr) result += (t[0] == '/' ? t + 1 : t);
  return xp(result);
}

void SplitPath(const XpStringT<char>& path, XpStringT<char>* dir, XpStringT<char>* name,
               XpStringT<char>* ext) {
  std::string d, n, e;
  splitPath(str(path), &d, &n, &e);
  if (dir != nullptr) *dir = xp(d);
  if (name != nullptr) *name = xp(n);
  if (ext != nullptr) *ext = xp(e);
}

XpStringT<char> GetFileDir(const XpStringT<char>& path) {
  std::string d;
  splitPath(str(path), &d, nullptr, nullptr);
  return xp(d);
}

XpStringT<char> GetFileName(const XpStringT<char>& path) {
  std::string n;
  splitPath(str(path), nullptr, &n, nullptr);
  return xp(n);
}

XpStringT<char> GetFileFullName(const XpStringT<char>& path) {
  std::string work = str(path);
  // A path with no slash is returned unchanged; otherwise every trailing slash goes, so "/a/b//"
  // gives "b".
  if (work.find('/') == std::string::npos) return path;
  while (!work.empty() && work.back() == '/') work.pop_back();
  std::string::size_type slash = work.rfind('/');
  return xp(slash == std::string::npos ? work : work.substr(slash + 1));
}

// Unlike splitPath, a trailing slash is not removed, so "/a/b.d/" has no extension; the result
// keeps its dot.
XpStringT<char> GetFileExt(const XpStringT<char>& path) {
  std::string work = str(path);
  std::string::size_type slash = work.rfind('/');
  std::string::size_type start = slash == std::string::npos ? 0 : slash + 1;
  std::string::size_type dot = work.rfind('.');
  if (dot == std::string::npos || dot < start) return XpStringT<char>("");
  return xp(work.substr(dot));
}

// The new extension is given without a dot, and the folder part is kept: "/a/b.txt" with "md"
// gives "/a/b.md".
XpStringT<char> ConvertExt(const XpStringT<char>& path, const XpStringT<char>& ext) {
  std::string d, n;
  splitPath(str(path), &d, &n, nullptr);
  XpStringT<char> result = Concatenate(xp(d), xp(n));
  result += ".";
  result += ext.GetBuffer();
  return result;
}

bool IsValid(const XpStringT<char>& name) {
  std::string n = str(name);
  // NOTE: "", "." and ".." would name the folder itself or its parent, so
  // they are refused like names holding a separator.
  if (n.empty() || n == "." || n == "..") return false;
  // A tab is refused as well as the separator.
  return n.find_first_of(cInvalidChars) == std::string::npos && n.find('\t') == std::string::npos;
}

bool IsRelativePath(const XpStringT<char>& path) {
  const char* p = path.GetBuffer();
  // A leading '~' counts as absolute; a null buffer counts as relative.
  return p == nullptr || (p[0] != '/' && p[0] != '~');
}

XpStringT<char> GetDisplayPath(const XpStringT<char>& path) {
  std::string work = str(path);
  // A bare drive form "C:" is given a backslash, while other paths lose one trailing slash unless
  // they are exactly three characters long, as in "C:/".
  if (work.size() == 2 && work[1] == ':') return xp(work + "\\");
  if (work.size() != 3 && !work.empty() && work.back() == '/') work.pop_back();
  return xp(work);
}

XpStringT<char> GetFileFullNameForDisplay(const XpStringT<char>& path) {
  std::string work = str(GetDisplayPath(path));
  if (work.empty()) return XpStringT<char>("");
  std::string::size_type colon = work.rfind(':');
  // Returns the text after the last ':' of the display path, or all of it when there is no colon.
  return xp(colon == std::string::npos ? work : work.substr(colon + 1));
}

XpStringT<char> ConvertSystemNameToDisplayName(const XpStringT<char>& name) {
  std::string work = str(name);
  // '/' and ':' are swapped in one pass, so applying the function twice gives back the input; that
  // is why the reverse conversion below simply calls it.
  for (char& c : work) {
    if (c == '/') c = ':';
    else if (c == ':') c = '/';
  }
  return xp(work);
}

XpStringT<char> ConvertDisplayNameToSystemName(const XpStringT<char>& name) {
  return ConvertSystemNameToDisplayName(name);
}

XpStringT<char> TrimStringForFolderName(const char* name) {
  if (name == nullptr) return XpStringT<char>("");
  std::string work = name;
  // Whitespace and dots are removed from both ends: "  .name. " gives "name".
  auto trimmable = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0 || c == '.'; };
  std::string::size_type start = 0;
  while (start < work.size() && trimmable(work[start])) ++start;
  std::string::size_type end = work.size();
  while (end > start && trimmable(work[end - 1])) --end;
  return xp(work.substr(start, end - start));
}

XpStringT<char> TrimStringForFileName(const char* name) {
  if (name == nullptr) return XpStringT<char>("");
  while (*name != '\0' && std::isspace(static_cast<unsigned char>(*name)) != 0) ++name;
  return XpStringT<char>(name);
}

XpStringT<char> GetFileSystemRepresentation(const XpStringT<char>& path) { return path; }

bool IsRootPath(const XpStringT<char>& path) {
  XpStringT<char> work = path;
  if (work.IsEmpty()) return false;  // no path is not the root of anything
  // "C:" is completed to "C:/" before the case-insensitive comparison with GetRootPath.
  if (work.Length() == 2 && IsValidDriveLetter(work[0]) && work[1] == ':') work += "/";
  XpStringT<char> root = GetRootPath(work);
  return ::strcasecmp(work.GetBuffer() != nullptr ? work.GetBuffer() : "",
                      root.GetBuffer() != nullptr ? root.GetBuffer() : "") == 0;
}

}  // namespace XpPathUtil
