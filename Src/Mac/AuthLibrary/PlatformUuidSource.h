#pragma once

#include <memory>
#include <optional>
#include <string>

// Where the computer's own identifier comes from; the device identifier is
// derived from it.
class PlatformUuidSource {
 public:
  virtual ~PlatformUuidSource() = default;
  // The identifier as text (hexadecimal digits, hyphens allowed), or none.
  virtual std::optional<std::string> platformUuid() const = 0;

  // The firmware's product UUID, else the installation's machine id.
  static std::shared_ptr<PlatformUuidSource> fromSystemFiles(std::string productUuidPath = "/sys/class/dmi/id/product_uuid",
                                                             std::string machineIdPath = "/etc/machine-id");
};
