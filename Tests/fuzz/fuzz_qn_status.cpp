/*
 * Parsing any text as a status must succeed, with a code from 0 to 0x7FFFFFFF and a word no longer
 * than the text.
 */
#include "FuzzSupport.h"
#include "QNLib.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text = textOf(data, size);
  std::string word;
  long code = -1;
  check(QNLib::parseQnStatus(text, word, code));
  check(code >= 0 && code <= 0x7FFFFFFF);
  check(word.size() <= text.size());
  return 0;
}
