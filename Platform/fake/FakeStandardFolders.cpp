#include "FakeStandardFolders.h"

namespace platform {

std::optional<std::string> FakeStandardFolders::folder(Kind kind, bool create) {
  // Recorded before the lookup, so calls for unset kinds appear too; the create flag does not
  // change the answer.
  calls_.push_back({kind, create});
  auto it = folders_.find(kind);
  if (it == folders_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> FakeStandardFolders::location(Kind kind) {
  auto it = folders_.find(kind);
  if (it == folders_.end()) return std::nullopt;
  return it->second;
}

}  // namespace platform
