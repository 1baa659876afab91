#pragma once

#include <optional>

#include "platform/SystemInfo.h"

namespace platform {

// SystemInfo for unit tests: reports whatever release was set (none = unreadable).
class FakeSystemInfo : public SystemInfo {
 public:
  FakeSystemInfo() = default;
  explicit FakeSystemInfo(std::optional<SystemRelease> release) : release_(release) {}

  void setRelease(std::optional<SystemRelease> release) { release_ = release; }
  std::optional<SystemRelease> systemRelease() const override;

 private:
  std::optional<SystemRelease> release_;
};

}  // namespace platform
