/*
 * Hands back the release given by constructor or setRelease.
 */
#include "FakeSystemInfo.h"

namespace platform {

std::optional<SystemRelease> FakeSystemInfo::systemRelease() const { return release_; }

}  // namespace platform
