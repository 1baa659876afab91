/*
 * Records each requested app path, then answers the settable result.
 */
#include "FakeLoginItems.h"

namespace platform {

bool FakeLoginItems::addGlobalLoginItem(const std::string& appPath) {
  added_.push_back(appPath);
  return result_;
}

}  // namespace platform
