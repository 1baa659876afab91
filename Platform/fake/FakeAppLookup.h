#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/AppLookup.h"

namespace platform {

// AppLookup for unit tests: a fixed map from bundle identifier to bundle
// path; every question asked is recorded.
class FakeAppLookup : public AppLookup {
 public:
  void add(const std::string& bundleIdentifier, const std::string& path) { apps_[bundleIdentifier] = path; }
  void remove(const std::string& bundleIdentifier) { apps_.erase(bundleIdentifier); }
  const std::vector<std::string>& lookups() const { return lookups_; }

  std::optional<std::string> findApplication(const std::string& bundleIdentifier) const override;

 private:
  std::map<std::string, std::string> apps_;
  mutable std::vector<std::string> lookups_;
};

}  // namespace platform
