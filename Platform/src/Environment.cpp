/*
 * Holds a copy of environment variables, taken from the process or given, and derives the
 * program's folders from them with fallbacks. Lookups go through get or getOr. Each location
 * method prefers its own variable when it is set and non-empty, and otherwise builds a path from
 * home(). home() itself falls back from HOME to the user's password entry and finally to "/". The
 * XDG variables count only when they are absolute paths.
 */
#include "platform/Environment.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

extern char** environ;

namespace platform {

namespace {

// "a" + "/b" without doubling the separator when `dir` is "/".
std::string join(const std::string& dir, std::string_view leaf) {
  std::string out = dir;
  // An empty dir also yields a leading separator: join("", "x") is "/x".
  if (out.empty() || out.back() != '/') out += '/';
  out += leaf;
  return out;
}

std::optional<std::string> passwordHome() {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when the system sets no limit, hence the 4096 fallback.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 4096);
  // The entry may need more room than the hint; grow a few times, then give up.
  for (int attempt = 0; attempt < 6; ++attempt) {
    passwd entry{};
    passwd* found = nullptr;
    int rc = getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found);
    if (rc == ERANGE) {
      // Sizes tried from a 4096 start are 4096, 16384, 65536, 262144, 1 MiB and 4 MiB; an ERANGE
      // on the last one ends the loop with nullopt.
      buffer.resize(buffer.size() * 4);
      continue;
    }
    if (rc != 0 || found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] == '\0') {
      return std::nullopt;
    }
    return std::string(found->pw_dir);
  }
  return std::nullopt;
}

}  // namespace

Environment::Environment(std::map<std::string, std::string> vars) : vars_(vars.begin(), vars.end()) {}

Environment Environment::fromProcess() {
  Environment env;
  // environ may itself be null when the process has no environment.
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    auto eq = text.find('=');
    // Entries without '=' or with an empty name ("=x") are skipped; "A=" keeps A with an empty
    // value.
    if (eq == std::string_view::npos || eq == 0) continue;
    // getenv returns the first of duplicate entries; keep the same one.
    env.vars_.emplace(std::string(text.substr(0, eq)), std::string(text.substr(eq + 1)));
  }
  if (!environmentOverridesAllowed()) return env.withThisSystemsConfiguration();
  return env;
}

std::optional<std::string> Environment::get(std::string_view name) const {
  auto it = vars_.find(name);
  if (it == vars_.end()) return std::nullopt;
  return it->second;
}

std::string Environment::getOr(std::string_view name, std::string_view fallback) const {
  auto it = vars_.find(name);
  return it == vars_.end() ? std::string(fallback) : it->second;
}

void Environment::set(std::string name, std::string value) { vars_[std::move(name)] = std::move(value); }

void Environment::unset(std::string_view name) {
  auto it = vars_.find(name);
  if (it != vars_.end()) vars_.erase(it);
}

std::string Environment::home() const {
  // An empty HOME counts as unset.
  if (auto h = get("HOME"); h && !h->empty()) return *h;
  if (auto h = passwordHome()) return *h;
  return "/";
}

std::string Environment::tempDir() const {
  auto t = get("TMPDIR");
  if (!t || t->empty()) return "/tmp";
  std::string dir = *t;
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

std::string Environment::applicationSupportDir() const {
  // Relative XDG values are invalid by the base-directory rules and ignored.
  if (auto d = get("XDG_DATA_HOME"); d && !d->empty() && d->front() == '/') return *d;
  return join(home(), ".local/share");
}

std::string Environment::configHome() const {
  if (auto d = get("XDG_CONFIG_HOME"); d && !d->empty() && d->front() == '/') return *d;
  return join(home(), ".config");
}

std::vector<std::string> Environment::applicationsPath() const {
  std::vector<std::string> folders;
  // Empty pieces are dropped: "a::b:" gives {"a", "b"}; a value with no non-empty piece falls back
  // to the two defaults below.
  if (auto value = get(env::kApplicationsPath)) {
    std::string_view rest(*value);
    while (true) {
      auto colon = rest.find(':');
      auto piece = rest.substr(0, colon);
      if (!piece.empty()) folders.emplace_back(piece);
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  if (folders.empty()) {
    folders.push_back(join(home(), "Applications"));
    folders.emplace_back("/opt/orvo/Applications");
  }
  return folders;
}

std::string Environment::toolsDir() const {
  auto dir = get(env::kToolsDir);
  return dir && !dir->empty() ? *dir : TSL_DEFAULT_TOOLS_DIR;
}

std::string Environment::codesignAnchors() const {
  auto path = get(env::kCodesignAnchors);
  return path && !path->empty() ? *path : configurationDir() + "/anchors.pem";
}

std::string Environment::mountRoot() const {
  if (auto root = get(env::kMountRoot); root && !root->empty()) return *root;
  // XDG_RUNTIME_DIR is used only when absolute; otherwise, with TMPDIR unset, the result is
  // "/tmp/Volumes".
  if (auto runtime = get("XDG_RUNTIME_DIR"); runtime && runtime->starts_with("/")) return *runtime + "/Volumes";
  return tempDir() + "/Volumes";
}

std::string Environment::preferencesDir() const {
  auto dir = get(env::kPreferencesDir);
  // With the variable unset, XDG_CONFIG_HOME unset and HOME=/home/u, this is
  // "/home/u/.config/Preferences".
  return dir && !dir->empty() ? *dir : configHome() + "/Preferences";
}

}  // namespace platform
