#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <map>
#include <string_view>

#include "platform/Environment.h"
#include "platform/StandardFolders.h"

namespace platform {

namespace {

struct KindInfo {
  const char* key;          // variable of user-dirs.dirs
  const char* defaultLeaf;  // folder under home when the variable is unusable
};

KindInfo infoFor(StandardFolders::Kind kind) {
  switch (kind) {
    case StandardFolders::Kind::Pictures: return {"XDG_PICTURES_DIR", "Pictures"};
    case StandardFolders::Kind::Movies: return {"XDG_VIDEOS_DIR", "Videos"};
    case StandardFolders::Kind::Music: return {"XDG_MUSIC_DIR", "Music"};
    case StandardFolders::Kind::Documents: return {"XDG_DOCUMENTS_DIR", "Documents"};
    case StandardFolders::Kind::Desktop: return {"XDG_DESKTOP_DIR", "Desktop"};
  }
  return {"", ""};
}

// "a/b//" -> "a/b"; "/" stays.
std::string withoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

std::string join(const std::string& dir, std::string_view leaf) {
  std::string out = dir;
  if (out.empty() || out.back() != '/') out += '/';
  out += leaf;
  return out;
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// One line of user-dirs.dirs: NAME="$HOME/rest" or NAME="/absolute", with
// backslash escapes inside the quotes and an optional comment after them.
// The file is shell syntax, but it is never run: anything a shell would
// expand beyond the leading $HOME makes the line unusable, and so does
// everything else outside this form.
std::optional<std::pair<std::string, std::string>> parseLine(std::string_view line, const std::string& home) {
  std::size_t i = 0;
  while (i < line.size() && isBlank(line[i])) ++i;
  std::size_t nameStart = i;
  while (i < line.size() && (line[i] == '_' || (line[i] >= 'A' && line[i] <= 'Z') ||
                             (line[i] >= 'a' && line[i] <= 'z') || (line[i] >= '0' && line[i] <= '9'))) {
    ++i;
  }
  if (i == nameStart || i >= line.size() || line[i] != '=') return std::nullopt;
  std::string name(line.substr(nameStart, i - nameStart));
  ++i;
  if (i >= line.size() || line[i] != '"') return std::nullopt;
  ++i;

  std::string value;
  bool prefixHome = false;
  if (line.substr(i).starts_with("$HOME")) {
    std::size_t after = i + 5;
    if (after < line.size() && (line[after] == '/' || line[after] == '"')) {
      prefixHome = true;
      i = after;
    }
  }
  bool closed = false;
  for (; i < line.size(); ++i) {
    char c = line[i];
    if (c == '"') {
      closed = true;
      ++i;
      break;
    }
    if (c == '\\') {
      if (i + 1 >= line.size()) return std::nullopt;
      value += line[++i];
      continue;
    }
    if (c == '$' || c == '`' || c == '\0') return std::nullopt;
    value += c;
  }
  if (!closed) return std::nullopt;
  while (i < line.size() && isBlank(line[i])) ++i;
  if (i < line.size() && line[i] != '#') return std::nullopt;
  if (value.find('\0') != std::string::npos) return std::nullopt;

  if (prefixHome) {
    value = home + value;
    if (value.empty()) value.push_back('/');
  } else if (value.empty() || value.front() != '/') {
    return std::nullopt;  // relative paths have no defined base
  }
  return std::make_pair(std::move(name), withoutTrailingSlashes(std::move(value)));
}

// The usable values of the file, later lines winning as in a shell.
std::map<std::string, std::string> readUserDirs(const std::string& file, const std::string& home) {
  std::map<std::string, std::string> values;
  std::ifstream in(file, std::ios::binary);
  std::string line;
  while (in && std::getline(in, line)) {
    if (auto entry = parseLine(line, home)) values[entry->first] = entry->second;
  }
  return values;
}

class XdgStandardFolders final : public StandardFolders {
 public:
  XdgStandardFolders(std::string home, std::string configHome)
      : home_(withoutTrailingSlashes(std::move(home))), configHome_(std::move(configHome)) {}

  std::optional<std::string> location(Kind kind) override {
    KindInfo info = infoFor(kind);
    // Re-read each time: the user may move a folder while a program runs.
    auto values = readUserDirs(join(configHome_, "user-dirs.dirs"), home_ == "/" ? "" : home_);
    std::string path;
    auto it = values.find(info.key);
    // A folder set to home itself means "disabled" to the user-dirs tools.
    if (it != values.end() && it->second != home_) {
      path = it->second;
    } else {
      path = join(home_, info.defaultLeaf);
    }
    if (path.empty() || path.front() != '/') return std::nullopt;  // relative HOME: no sound place
    return path;
  }

  std::optional<std::string> folder(Kind kind, bool create) override {
    auto where = location(kind);
    if (!where) return std::nullopt;
    const std::string& path = *where;

    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return std::nullopt;
      return path;
    }
    if (!create || !ensurePrivateFolder(path)) return std::nullopt;
    return path;
  }

 private:
  std::string home_;
  std::string configHome_;
};

}  // namespace

bool ensurePrivateFolder(const std::string& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  if (errno != ENOENT) return false;
  auto slash = dir.find_last_of('/');
  if (slash != std::string::npos && slash > 0 && !ensurePrivateFolder(dir.substr(0, slash))) return false;
  if (::mkdir(dir.c_str(), 0700) == 0) return true;
  // Someone else may have made it meanwhile; only a directory will do.
  return errno == EEXIST && ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::unique_ptr<StandardFolders> makeStandardFolders(const Environment& env) {
  return std::make_unique<XdgStandardFolders>(env.home(), env.configHome());
}

}  // namespace platform
