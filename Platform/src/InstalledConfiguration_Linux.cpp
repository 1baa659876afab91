// The trusted configuration of a build without environment overrides: only
// a file that root alone can have written may change it.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/Environment.h"

#ifndef TSL_ENV_OVERRIDES
#error "TSL_ENV_OVERRIDES must be defined by the build"
#endif
#ifndef TSL_CONFIGURATION_DIR
#error "TSL_CONFIGURATION_DIR must be defined by the build"
#endif

namespace platform {

namespace {

constexpr off_t kMaxConfigurationBytes = 64 * 1024;

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  void reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

bool onlyRootMayChange(const struct stat& st) {
  if (st.st_uid != 0) return false;
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) == 0) return true;
  // Others may add entries to a sticky folder but never replace root's.
  return S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) != 0;
}

// The file's text when it and every folder above it pass onlyRootMayChange,
// walked by descriptors so that no link is followed and nothing is swapped
// between the check and the read.
std::optional<std::string> readRootOwned(const std::string& path) {
  if (path.empty() || path.front() != '/') return std::nullopt;
  Descriptor dir(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  struct stat st {};
  if (dir.get() < 0 || ::fstat(dir.get(), &st) != 0 || !onlyRootMayChange(st)) return std::nullopt;
  std::string_view rest(path);
  while (true) {
    while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
    auto slash = rest.find('/');
    std::string name(rest.substr(0, slash));
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    bool last = slash == std::string_view::npos || rest.find_first_not_of('/', slash) == std::string_view::npos;
    if (!last) {
      Descriptor next(::openat(dir.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (next.get() < 0 || ::fstat(next.get(), &st) != 0 || !onlyRootMayChange(st)) return std::nullopt;
      dir.reset(::dup(next.get()));
      if (dir.get() < 0) return std::nullopt;
      rest.remove_prefix(slash);
      continue;
    }
    Descriptor file(::openat(dir.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (file.get() < 0 || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode) || !onlyRootMayChange(st) ||
        st.st_size > kMaxConfigurationBytes) {
      return std::nullopt;
    }
    std::string text;
    char buffer[4096];
    while (true) {
      ssize_t n = ::read(file.get(), buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return std::nullopt;
      if (n == 0) break;
      text.append(buffer, static_cast<std::size_t>(n));
      if (text.size() > static_cast<std::size_t>(kMaxConfigurationBytes)) return std::nullopt;
    }
    return text;
  }
}

bool isTrustedName(std::string_view name) {
  return std::find(env::kTrustedConfiguration.begin(), env::kTrustedConfiguration.end(), name) !=
         env::kTrustedConfiguration.end();
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

}  // namespace

bool environmentOverridesAllowed() { return TSL_ENV_OVERRIDES != 0; }

std::string configurationDir() { return TSL_CONFIGURATION_DIR; }

std::string configurationFile() { return configurationDir() + "/tessel-dezerudav.conf"; }

namespace {

using Settings = std::vector<std::pair<std::string, std::string>>;

// The trusted settings `file` gives, when root alone can have written it.
Settings readInstalledSettings(const std::string& file) {
  Settings settings;
  auto text = readRootOwned(file);
  if (!text) return settings;
  std::string_view rest(*text);
  while (!rest.empty()) {
    auto newline = rest.find('\n');
    std::string_view line = trimmed(rest.substr(0, newline));
    rest.remove_prefix(newline == std::string_view::npos ? rest.size() : newline + 1);
    if (line.empty() || line.front() == '#') continue;
    auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view name = trimmed(line.substr(0, eq));
    std::string_view value = trimmed(line.substr(eq + 1));
    if (!isTrustedName(name) || value.find('\0') != std::string_view::npos) continue;
    // The password travels to this address; never in the clear.
    if (name == env::kQnUrlPrefix && !value.starts_with("https://")) continue;
    settings.emplace_back(name, value);
  }
  return settings;
}

Environment withSettings(Environment env, const Settings& settings) {
  for (const char* name : env::kTrustedConfiguration) env.unset(name);
  for (const auto& [name, value] : settings) env.set(name, value);
  return env;
}

}  // namespace

Environment Environment::withInstalledConfiguration(const std::string& file) const {
  return withSettings(*this, readInstalledSettings(file));
}

Environment Environment::withThisSystemsConfiguration() const {
  // Root's file changes only with an administrator's edit; programs take a
  // snapshot of the environment often, so read it once.
  static const Settings settings = readInstalledSettings(configurationFile());
  return withSettings(*this, settings);
}

}  // namespace platform
