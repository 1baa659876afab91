#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

// Where the computer's own identifier comes from; the device identifier is
// derived from it.
class PlatformUuidSource {
 public:
  virtual ~PlatformUuidSource() = default;
  // The identifier as text (hexadecimal digits, hyphens allowed), or none.
  virtual std::optional<std::string> platformUuid() const = 0;

  // One identity per machine, the same for every user and privilege: a UUID
  // derived from the machine id, which everyone may read. The raw id is
  // never handed out, as the machine's other programs may rely on it being
  // private. None when the file holds no usable id.
  static std::shared_ptr<PlatformUuidSource> fromMachineId(std::string machineIdPath = "/etc/machine-id");

  // The derivation: HMAC-SHA256 keyed with the machine id's 16 bytes over
  // kApplicationId's, its first 16 bytes marked as a random (version 4)
  // UUID, as "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx". None unless
  // `machineId` is 32 hexadecimal digits (hyphens allowed) that are not all
  // 0 or all f.
  static std::optional<std::string> applicationSpecificUuid(std::string_view machineId);
  static constexpr const char* kApplicationId = "d1b25599200c4915a27cf66aa748ef33";
};
