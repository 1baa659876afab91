#pragma once

#include <optional>
#include <string>
#include <vector>

namespace platform {

class Environment;

// Finding application bundles by bundle identifier, like a launch service:
// the configured applications folders are scanned (one level, "*.app").
class AppLookup {
 public:
  virtual ~AppLookup() = default;
  // The bundle path of the first application found for `bundleIdentifier`.
  virtual std::optional<std::string> findApplication(const std::string& bundleIdentifier) const = 0;
};

}  // namespace platform
