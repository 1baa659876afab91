#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The device identifier sent with every ticket request: a fixed 16-byte
// header and the two halves of the computer's platform UUID.
namespace ConsoleId {

struct UuidHalves {
  std::uint64_t first = 0;
  std::uint64_t second = 0;
};

// Reads up to 16 hex digits from `start` on, skipping anything else, into
// `half` from the top nibble down; returns the position after the last
// character examined.
std::size_t parseHexHalf(std::string_view text, std::size_t start, std::uint64_t& half);
// Both halves are 0 without a UUID.
UuidHalves fromPlatformUuid(const std::optional<std::string>& uuid);

// 64 lower-case hex digits, printed like snprintf into `buffer`: returns 64
// after writing what fits, NUL-terminated; -22 for a null buffer or size 0.
int formatText(const UuidHalves& halves, char* buffer, int size);
// The 32-byte binary form; -22 for a null pointer, else 0.
int writeBinary(const UuidHalves& halves, void* buffer);

}  // namespace ConsoleId
