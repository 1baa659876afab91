/*
 * Turns an archive entry's name into a relative path to extract to, or refuses it with a reason in
 * `why`; for example "a//./b/" becomes "a/b".
 */
#include "platform/ArchivePath.h"

#include <string_view>

namespace platform {

bool safeArchivePath(const char* raw, std::string& path, std::string& why) {
  if (raw == nullptr || raw[0] == '\0') {
    why = "entry without a name";
    return false;
  }
  std::string_view rest(raw);
  if (rest.front() == '/') {
    why = std::string(raw) + ": absolute path";
    return false;
  }
  path.clear();
  while (!rest.empty()) {
    size_t slash = rest.find('/');
    std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    // Empty and "." parts are dropped, so a name made only of "." and slashes succeeds with an
    // empty path.
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      why = std::string(raw) + ": path leading out of the archive";
      return false;
    }
    if (!path.empty()) path += '/';
    path += part;
  }
  return true;
}

}  // namespace platform
