#pragma once

#include <optional>

namespace platform {

struct SystemRelease {
  long major = 0;
  long minor = 0;
};

class SystemInfo {
 public:
  virtual ~SystemInfo() = default;
  // The running system's release; nothing when it cannot be read.
  virtual std::optional<SystemRelease> systemRelease() const = 0;
};

}  // namespace platform
