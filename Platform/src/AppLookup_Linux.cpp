#include <dirent.h>

#include <algorithm>
#include <memory>

#include "platform/AppLookup.h"
#include "platform/Bundle.h"
#include "platform/Environment.h"
#include "platform/Services.h"

namespace platform {

namespace {

// Scans the applications folders fixed at creation, afresh on every call:
// applications come and go while a program runs (an installer adds one).
class FolderAppLookup final : public AppLookup {
 public:
  explicit FolderAppLookup(std::vector<std::string> folders) : folders_(std::move(folders)) {}

  std::optional<std::string> findApplication(const std::string& bundleIdentifier) const override {
    if (bundleIdentifier.empty()) return std::nullopt;
    for (const auto& folder : folders_) {
      for (const auto& name : appNames(folder)) {
        std::string path = folder;
        if (path.empty() || path.back() != '/') path += '/';
        path += name;
        auto bundle = Bundle::open(path);
        if (bundle && bundle->bundleIdentifier() == bundleIdentifier) return bundle->bundlePath();
      }
    }
    return std::nullopt;
  }

 private:
  std::vector<std::string> folders_;

  // The "*.app" entries of `folder`, sorted so that the choice among several
  // with one identifier does not depend on directory order.
  static std::vector<std::string> appNames(const std::string& folder) {
    std::vector<std::string> names;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), &::closedir);
    if (!dir) return names;
    while (dirent* entry = ::readdir(dir.get())) {
      std::string_view name(entry->d_name);
      if (name.size() > 4 && name.substr(name.size() - 4) == ".app") names.emplace_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
  }
};

}  // namespace

std::unique_ptr<AppLookup> makeAppLookup(const Environment& env) {
  return std::make_unique<FolderAppLookup>(env.applicationsPath());
}

}  // namespace platform
