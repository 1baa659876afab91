// libFuzzer entry points for the parsers that read what a server or a
// caller hands the authentication library. Each target is built into its
// own program by choosing one of the TSL_FUZZ_* macros.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "QNLib.h"

namespace {

// Splits the input at its first zero byte into two texts, so one input
// carries both the text and a separator.
[[maybe_unused]] std::pair<std::string, std::string> twoParts(const std::uint8_t* data, std::size_t size) {
  std::string all(reinterpret_cast<const char*>(data), size);
  std::size_t zero = all.find('\0');
  if (zero == std::string::npos) return {all, "="};
  return {all.substr(0, zero), all.substr(zero + 1)};
}

[[maybe_unused]] void check(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
#if defined(TSL_FUZZ_DECODE)
  try {
    std::string decoded = QNLib::decodeURIComponent(text);
    check(decoded.size() <= text.size());
    check(QNLib::decodeURIComponent(QNLib::encodeURIComponent(decoded)) == decoded);
  } catch (const std::invalid_argument&) {
  }
#elif defined(TSL_FUZZ_SPLIT_PAIRS)
  auto [body, separator] = twoParts(data, size);
  QNLib::KeyValueMap pairs;
  check(QNLib::SplitKeyValuePair(body, "&", separator, pairs) == 0);
  for (const auto& [key, value] : pairs) check(key.size() + value.size() <= body.size());
#elif defined(TSL_FUZZ_SPLIT_LINES)
  auto [body, separator] = twoParts(data, size);
  QNLib::KeyValueMap pairs;
  check(QNLib::SplitStringToKeyValuePair(body, separator, pairs) == 0);
  for (const auto& [key, value] : pairs) check(key.find('\n') == std::string::npos && value.find('\n') == std::string::npos);
#elif defined(TSL_FUZZ_STATUS)
  std::string word;
  long code = -1;
  check(QNLib::parseQnStatus(text, word, code));
  check(code >= 0 && code <= 0x7FFFFFFF);
  check(word.size() <= text.size());
#else
#error "choose a fuzz target"
#endif
  return 0;
}
