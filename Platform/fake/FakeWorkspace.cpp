/*
 * Records each path asked to open and answers the settable result.
 */
#include "FakeWorkspace.h"

namespace platform {

bool FakeWorkspace::openFile(const std::string& path) {
  opened_.push_back(path);
  return result_;
}

}  // namespace platform
