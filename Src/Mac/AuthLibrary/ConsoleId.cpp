/*
 * Builds the 32-byte device identifier from two fixed 64-bit header words followed by two 64-bit
 * halves parsed from the platform UUID text. fromPlatformUuid fills the halves with parseHexHalf,
 * and the second parse continues where the first stopped. formatText and writeBinary then lay out
 * the same four words, as hex text or as big-endian bytes.
 */
#include "ConsoleId.h"

#include "HexDigit.h"

#include <cstdio>
#include <cstring>

namespace ConsoleId {
namespace {

constexpr std::uint64_t kHeaderHigh = 0x0000000100400003ULL;
constexpr std::uint64_t kHeaderLow = 0x8800000000000000ULL;
constexpr int kInvalidArgument = -22;

// Writes the most significant byte first, so 0x0102030405060708 becomes the bytes 01 02 03 04 05
// 06 07 08.
void putBigEndian(std::uint64_t value, unsigned char* out) {
  for (int i = 7; i >= 0; --i) {
    out[i] = static_cast<unsigned char>(value & 0xFF);
    value >>= 8;
  }
}

}  // namespace

std::size_t parseHexHalf(std::string_view text, std::size_t start, std::uint64_t& half) {
  half = 0;
  int digits = 0;
  std::size_t pos = start;
  // Example: "12-34" packs the digits 1, 2, 3 and 4 into the top nibbles, giving
  // 0x1234000000000000. Nibbles left unfilled stay zero.
  while (pos < text.size() && digits < 16) {
    int value = hexDigitValue(text[pos++]);
    if (value < 0) continue;
    half |= static_cast<std::uint64_t>(value) << (60 - 4 * digits);
    ++digits;
  }
  return pos;
}

UuidHalves fromPlatformUuid(const std::optional<std::string>& uuid) {
  UuidHalves halves;
  if (!uuid) return halves;
  std::size_t next = parseHexHalf(*uuid, 0, halves.first);
  parseHexHalf(*uuid, next, halves.second);
  return halves;
}

int formatText(const UuidHalves& halves, char* buffer, int size) {
  if (buffer == nullptr || size <= 0) return kInvalidArgument;
  // Like snprintf, this returns 64 even when `size` is smaller. With size 10, nine digits and a
  // NUL are written.
  return std::snprintf(buffer, static_cast<std::size_t>(size), "%016llx%016llx%016llx%016llx",
                       static_cast<unsigned long long>(kHeaderHigh), static_cast<unsigned long long>(kHeaderLow),
                       static_cast<unsigned long long>(halves.first), static_cast<unsigned long long>(halves.second));
}

int writeBinary(const UuidHalves& halves, void* buffer) {
  if (buffer == nullptr) return kInvalidArgument;
  // Needs at least 32 writable bytes, filled in order: header high, header low, first half, second
  // half.
  auto* out = static_cast<unsigned char*>(buffer);
  putBigEndian(kHeaderHigh, out);
  putBigEndian(kHeaderLow, out + 8);
  putBigEndian(halves.first, out + 16);
  putBigEndian(halves.second, out + 24);
  return 0;
}

}  // namespace ConsoleId
