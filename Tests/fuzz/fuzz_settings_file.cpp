/*
 * An update base address parsed from any settings text is non-empty and still contains the file
 * name appendPathComponent joins to it.
 */
#include "FuzzSupport.h"
#include "Settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text = textOf(data, size);
  auto address = parseUpdateBaseAddress(text);
  if (address) {
    check(!address->empty());
    std::string joined = appendPathComponent(*address, "TSLVersion.xpd");
    check(joined.find("TSLVersion.xpd") != std::string::npos);
  }
  return 0;
}
