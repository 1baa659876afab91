/*
 * Opens a file for the user on Linux. A path ending in .pkg, in any letter case, goes to an
 * installer program, and any other path goes to xdg-open, found on the search path. openFile makes
 * the path absolute, strips trailing slashes and checks that the path exists before it spawns
 * anything. The installer and search path are fixed at construction from the Environment. Every
 * launch goes through the Processes object held by reference, which must outlive the workspace.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

#include "platform/Services.h"
#include "platform/Workspace.h"

namespace platform {

namespace {

// Compares the last four characters with ".pkg" after folding ASCII upper case, so "/a/Setup.PKG"
// matches, and a path shorter than four characters never does.
bool endsWithPkg(std::string_view path) {
  constexpr std::string_view kPkg = ".pkg";
  if (path.size() < kPkg.size()) return false;
  auto tail = path.substr(path.size() - kPkg.size());
  for (std::size_t i = 0; i < kPkg.size(); ++i) {
    char c = tail[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kPkg[i]) return false;
  }
  return true;
}

// Accepts only a regular file (stat follows symbolic links) that access() reports as executable,
// so a directory on the search path that carries the name is passed over.
bool isExecutableFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

class LinuxWorkspace final : public Workspace {
 public:
  LinuxWorkspace(const Environment& env, Processes& processes)
      : installer_(env.get(env::kInstaller).value_or("")),
        searchPath_(env.getOr("PATH", "/usr/local/bin:/usr/bin:/bin")),
        processes_(processes) {
    // This fallback is taken both when the variable is unset and when it is set but empty.
    if (installer_.empty()) installer_ = env.toolsDir() + "/installer";
  }

  bool openFile(const std::string& path) override {
    if (path.empty()) return false;
    // The program starts elsewhere in time and place: give it a path that
    // does not depend on our working folder and cannot pass for an option.
    std::error_code ec;
    std::string full = std::filesystem::absolute(path, ec).string();
    if (ec) return false;
    while (full.size() > 1 && full.back() == '/') full.pop_back();
    struct stat st {};
    if (::stat(full.c_str(), &st) != 0) return false;
    // A directory named like a package also goes to the installer, because only existence is
    // checked.
    if (endsWithPkg(full)) return processes_.spawn(installer_, {full});
    auto opener = findInPath("xdg-open");
    // If xdg-open is on none of the search-path entries, nothing is spawned and the call fails.
    return opener && processes_.spawn(*opener, {full});
  }

 private:
  // Spawning does no path search of its own. Empty entries (the working
  // folder) are skipped on purpose.
  std::optional<std::string> findInPath(std::string_view name) const {
    std::string_view rest(searchPath_);
    // Example: with PATH "/usr/bin::/opt/" this tries "/usr/bin/xdg-open", skips the empty entry,
    // then tries "/opt/xdg-open". A slash is added only where the entry lacks one.
    while (true) {
      auto colon = rest.find(':');
      auto dir = rest.substr(0, colon);
      if (!dir.empty()) {
        std::string candidate(dir);
        if (candidate.back() != '/') candidate += '/';
        candidate += name;
        if (isExecutableFile(candidate)) return candidate;
      }
      // The last entry has no colon after it, so the loop ends once that entry has been tried.
      if (colon == std::string_view::npos) return std::nullopt;
      rest.remove_prefix(colon + 1);
    }
  }

  std::string installer_;
  std::string searchPath_;
  Processes& processes_;
};

}  // namespace

std::unique_ptr<Workspace> makeWorkspace(const Environment& env, Processes& processes) {
  return std::make_unique<LinuxWorkspace>(env, processes);
}

}  // namespace platform
