/*
 * Answers a lookup from the fake's map and records each identifier asked, found or not.
 */
#include "FakeAppLookup.h"

namespace platform {

std::optional<std::string> FakeAppLookup::findApplication(const std::string& bundleIdentifier) const {
  lookups_.push_back(bundleIdentifier);
  auto it = apps_.find(bundleIdentifier);
  if (it == apps_.end()) return std::nullopt;
  return it->second;
}

}  // namespace platform
