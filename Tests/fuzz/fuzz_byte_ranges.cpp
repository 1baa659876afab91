// The two byte-range parsers: the client's "Content-Range" and the
// server's "Range" against a body of a given size.
#include <cstring>

#include "FuzzSupport.h"
#include "RangeResponse.h"
#include "platform/UrlDownload.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text = textOf(data, size);
  if (auto range = platform::parseContentRange(text)) {
    check(range->first <= range->last && range->last < range->total);
  }
  std::uint64_t bodySize = 0;
  if (size >= sizeof bodySize) std::memcpy(&bodySize, data, sizeof bodySize);
  auto asked = httpd::parseByteRange(text, bodySize);
  if (asked.kind == httpd::ByteRange::Kind::Part) {
    check(asked.first <= asked.last && asked.last < bodySize);
  }
  return 0;
}
