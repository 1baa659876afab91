/*
 * A strings table parsed from arbitrary bytes, whenever it parses at all, holds no key containing
 * a zero byte.
 */
#include "FuzzSupport.h"
#include "platform/PropertyList.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto table = platform::parseStringsTable(std::string_view(reinterpret_cast<const char*>(data), size));
  if (table) {
    for (const auto& [key, value] : *table) check(key.find('\0') == std::string::npos);
  }
  return 0;
}
