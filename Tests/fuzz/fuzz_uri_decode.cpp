/*
 * Decoding never lengthens the text, and encoding then decoding the result gives it back;
 * malformed escapes may throw invalid_argument instead.
 */
#include <stdexcept>

#include "FuzzSupport.h"
#include "QNLib.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text = textOf(data, size);
  try {
    std::string decoded = QNLib::decodeURIComponent(text);
    check(decoded.size() <= text.size());
    check(QNLib::decodeURIComponent(QNLib::encodeURIComponent(decoded)) == decoded);
  } catch (const std::invalid_argument&) {
  }
  return 0;
}
