/*
 * Splits a fuzzed body into '&'-joined pairs with a fuzzed separator ("=" without a zero byte),
 * checks no pair outgrows the body, then recomposes them, which must succeed.
 */
#include "FuzzSupport.h"
#include "QNLib.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto [body, separator] = twoParts(data, size, "=");
  QNLib::KeyValueMap pairs;
  check(QNLib::SplitKeyValuePair(body, "&", separator, pairs) == 0);
  for (const auto& [key, value] : pairs) check(key.size() + value.size() <= body.size());
  std::string composed;
  check(QNLib::ComposeKeyValuePair(pairs, separator, "&", composed) == 0);
  return 0;
}
