/*
 * Fuzzes SplitStringToKeyValuePair with the text before the first zero byte and, as separator,
 * what follows it (":" without one); it must return 0 and no key or value may hold a newline.
 */
#include "FuzzSupport.h"
#include "QNLib.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto [body, separator] = twoParts(data, size, ":");
  QNLib::KeyValueMap pairs;
  check(QNLib::SplitStringToKeyValuePair(body, separator, pairs) == 0);
  for (const auto& [key, value] : pairs)
    check(key.find('\n') == std::string::npos && value.find('\n') == std::string::npos);
  return 0;
}
