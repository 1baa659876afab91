#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// Shared by the fuzz targets: every target is its own program with one
// LLVMFuzzerTestOneInput.

// A broken property of the code under test: stop with a crash that the
// fuzzer records.
inline void check(bool condition) {
  if (!condition) __builtin_trap();
}

inline std::string textOf(const std::uint8_t* data, std::size_t size) {
  return std::string(reinterpret_cast<const char*>(data), size);
}

// The input split at its first zero byte: a text and a second parameter
// (such as a separator); without a zero byte the second is `fallback`.
inline std::pair<std::string, std::string> twoParts(const std::uint8_t* data, std::size_t size,
                                                    const std::string& fallback) {
  std::string all = textOf(data, size);
  std::size_t zero = all.find('\0');
  if (zero == std::string::npos) return {all, fallback};
  return {all.substr(0, zero), all.substr(zero + 1)};
}

// The input split at every zero byte (command-line arguments).
inline std::vector<std::string> zeroSeparated(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> parts(1);
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) parts.emplace_back();
    else parts.back().push_back(static_cast<char>(data[i]));
  }
  return parts;
}
