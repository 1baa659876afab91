// The parts of the path utilities that ask the system: mount points,
// display paths and the logical ordering of names.
#include <stdio.h>
#include <unistd.h>

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <climits>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "XpFileOperation.h"
#include "XpPathUtil.h"
#include "_XpStdText.h"
#include "_XpMountTable_Mac.h"

namespace {

using _XpStdText::str;
using _XpStdText::xp;

// The statfs of this platform carries no mount point, so the mount table
// answers instead.
std::shared_ptr<const _XpMountTable::Snapshot> mountTable() { return _XpMountTable::Current(); }

bool isBelowOrEqual(const std::string& path, const std::string& mountPoint) {
  if (mountPoint == "/") return !path.empty() && path[0] == '/';
  return path.compare(0, mountPoint.size(), mountPoint) == 0 &&
         (path.size() == mountPoint.size() || path[mountPoint.size()] == '/');
}

// The mount point holding `path` (absolute, without "." or ".." parts):
// the longest entry of the mount table that is a whole-component prefix.
std::string mountPointOf(const std::string& path) {
  std::string best;
  const auto table = mountTable();
  for (const std::string& point : table->mountPoints) {
    if (isBelowOrEqual(path, point) && point.size() >= best.size()) best = point;
  }
  return best;
}

// Absolute form without empty, "." components and final '/'; ".." is
// resolved textually, as a URL made from the path would.
std::string normalised(const std::string& path) {
  std::string absolute = path;
  if (absolute.empty() || absolute[0] != '/') {
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof cwd) == nullptr) return std::string();
    absolute = std::string(cwd) + "/" + absolute;
  }
  std::vector<std::string> parts;
  std::string::size_type pos = 0;
  while (pos <= absolute.size()) {
    std::string::size_type next = absolute.find('/', pos);
    if (next == std::string::npos) next = absolute.size();
    std::string part = absolute.substr(pos, next - pos);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    pos = next + 1;
  }
  std::string result;
  for (const std::string& part : parts) result += "/" + part;
  return result.empty() ? std::string("/") : result;
}

std::string joined(const std::string& folder, const std::string& name) {
  std::string result;
  result.reserve(folder.size() + 1 + name.size());
  result.append(folder).append(1, '/').append(name);
  return result;
}

std::string lastComponent(const std::string& path) {
  std::string::size_type slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The form names are ordered in: case folded and composed, so that names
// differing only in case or in how accents are encoded come out the same
// (canonical caseless matching, then composition). Bytes that are not
// UTF-8 stand as U+FFFD. None when the normalisation data are missing.
std::optional<std::vector<UChar32>> logicalForm(const XpStringT<char>& text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* decompose = icu::Normalizer2::getNFDInstance(status);
  const icu::Normalizer2* compose = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) return std::nullopt;
  const char* bytes = text.GetBuffer() != nullptr ? text.GetBuffer() : "";
  const icu::UnicodeString given = icu::UnicodeString::fromUTF8(icu::StringPiece(bytes, text.Length()));
  icu::UnicodeString work = decompose->normalize(given, status);
  work.foldCase(U_FOLD_CASE_DEFAULT);
  work = compose->normalize(work, status);
  if (U_FAILURE(status)) return std::nullopt;
  std::vector<UChar32> points;
  points.reserve(static_cast<std::size_t>(work.length()));
  for (int32_t i = 0; i < work.length(); i = work.moveIndex32(i, 1)) points.push_back(work.char32At(i));
  return points;
}

// Runs of decimal digits compare by their value (leading zeros do not
// count), everything else by code point.
int compareForms(const std::vector<UChar32>& a, const std::vector<UChar32>& b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (u_isdigit(a[i]) && u_isdigit(b[j])) {
      std::size_t endA = i, endB = j;
      while (endA < a.size() && u_isdigit(a[endA])) ++endA;
      while (endB < b.size() && u_isdigit(b[endB])) ++endB;
      while (i + 1 < endA && u_charDigitValue(a[i]) == 0) ++i;
      while (j + 1 < endB && u_charDigitValue(b[j]) == 0) ++j;
      if (endA - i != endB - j) return endA - i < endB - j ? -1 : 1;
      for (; i < endA; ++i, ++j) {
        const int32_t x = u_charDigitValue(a[i]), y = u_charDigitValue(b[j]);
        if (x != y) return x < y ? -1 : 1;
      }
      continue;
    }
    if (a[i] != b[j]) return a[i] < b[j] ? -1 : 1;
    ++i;
    ++j;
  }
  return i < a.size() ? 1 : (j < b.size() ? -1 : 0);
}

}  // namespace

namespace XpPathUtil {

XpStringT<char> GetRootPath(const XpStringT<char>& path) {
  std::string work = str(path);
  if (IsRelativePath(path)) {
    std::string::size_type slash = work.find('/');
    if (slash == std::string::npos || (!work.empty() && work[0] == '.')) return XpStringT<char>("");
    return xp(work.substr(0, slash + 1));
  }
  if (work[0] == '~') return XpStringT<char>("");  // home-relative: no volume to ask about
  // Walk up to an existing folder. GetFileDir of "/" is "/", so the walk
  // ends there at the latest; should even "/" be missing, there is no root.
  XpStringT<char> dir = path;
  while (!XpFileOperation::IsDirAvailable(dir)) {
    XpStringT<char> parent = GetFileDir(dir);
    if (parent.IsEmpty() || parent == dir) return XpStringT<char>("");
    dir = parent;
  }
  XpStringT<char> root = GetMountRoot();
  if (!root.IsEmpty() && IsEqualPath(dir, root) && !IsEqualPath(path, root)) return XpStringT<char>("");
  char resolved[PATH_MAX];
  if (::realpath(dir.GetBuffer(), resolved) == nullptr) return XpStringT<char>("");
  return xp(mountPointOf(resolved));
}

XpStringT<char> ConvertSystemPathToDisplayPath(const XpStringT<char>& path) {
  if (path.IsEmpty() || !XpFileOperation::IsPathAvailable(path, nullptr)) return XpStringT<char>("");
  std::string absolute = normalised(str(path));
  if (absolute.empty()) return XpStringT<char>("");
  std::string point = mountPointOf(absolute);
  if (point.empty()) return XpStringT<char>("");
  std::string volume = point == "/" ? str(GetRootVolumeName()) : lastComponent(point);
  std::string result = str(ConvertSystemNameToDisplayName(xp(volume)));
  std::string rest = absolute.substr(point == "/" ? 1 : point.size());
  if (rest.empty()) return xp(result + ":");
  std::string::size_type pos = rest[0] == '/' ? 1 : 0;
  while (pos <= rest.size()) {
    std::string::size_type next = rest.find('/', pos);
    if (next == std::string::npos) next = rest.size();
    result += ':';
    result += str(ConvertSystemNameToDisplayName(xp(rest.substr(pos, next - pos))));
    pos = next + 1;
  }
  return xp(result);
}

XpStringT<char> ConvertDisplayPathToSystemPath(const XpStringT<char>& path) {
  std::string work = str(path);
  if (work.empty()) return XpStringT<char>("");
  // NOTE: an existing folder given as a system path stays too; read as a
  // display path its '/'s would turn into ':'s.
  if (work[0] == '/' && XpFileOperation::IsPathAvailable(path, nullptr)) return path;
  std::vector<std::string> parts;
  std::string::size_type pos = 0;
  while (pos <= work.size()) {
    std::string::size_type next = work.find(':', pos);
    if (next == std::string::npos) next = work.size();
    parts.push_back(str(ConvertDisplayNameToSystemName(xp(work.substr(pos, next - pos)))));
    pos = next + 1;
  }
  if (!parts.empty() && parts.back().empty()) parts.pop_back();  // final ':' marks a folder
  bool relative = work.find(':') == std::string::npos || work[0] == ':';
  std::string result;
  std::size_t first = 0;
  if (relative) {
    // Without a volume the components stand as they are.
    first = work[0] == ':' ? 1 : 0;
  } else {
    const std::string volume = parts[0];
    first = 1;
    std::string mountRoot = str(GetMountRoot());
    if (volume == str(GetRootVolumeName())) {
      result.assign(1, '/');
    } else {
      std::string found;
      const auto table = mountTable();
      for (const std::string& point : table->mountPoints) {
        if (point == "/" || lastComponent(point) != volume) continue;
        bool inMountRoot = !mountRoot.empty() && point == joined(mountRoot, volume);
        if (found.empty() || inMountRoot) found = point;
        if (inMountRoot) break;
      }
      result = found.empty() ? joined(mountRoot, volume) : found;
    }
  }
  for (std::size_t i = first; i < parts.size(); ++i) {
    if (i > first || !relative) {
      if (result.empty() || result.back() != '/') result += "/";
    }
    result += parts[i];
  }
  return xp(result);
}

int CompareLogical(const XpStringT<char>& first, const XpStringT<char>& second) {
  const auto a = logicalForm(first);
  const auto b = logicalForm(second);
  if (a && b) return compareForms(*a, *b);
  int order = first.CompareNoCase(second.GetBuffer() != nullptr ? second.GetBuffer() : "");
  return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

}  // namespace XpPathUtil
