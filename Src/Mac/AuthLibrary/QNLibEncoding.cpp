/*
 * Converts between text and the forms used in request strings: percent-encoding of bytes,
 * key/value lists joined or split by caller-chosen separators, line-based "key: value" parsing and
 * integer text that does not depend on the locale. The functions share no state. The split helpers
 * build their result in a local map and swap it into `output` only at the end, and
 * ComposeKeyValuePair does the same with its string, so a caller's output is replaced whole or not
 * at all. decodeURIComponent reports a malformed escape by throwing std::invalid_argument, while
 * the key/value helpers return 0 on success (ComposeKeyValuePair returns -1 when something
 * throws).
 */
#include <cctype>
#include <cstring>
#include <locale>
#include <sstream>
#include <stdexcept>

#include "HexDigit.h"
#include "QNLib.h"

namespace QNLib {
namespace {

constexpr char kUpperHex[] = "0123456789ABCDEF";

bool isUnreserved(unsigned char c) {
  // The C classification follows the process's current locale, as the
  // caller of such helpers would expect; in the "C" locale it is ASCII only.
  return std::isalnum(c) != 0 || (c != 0 && std::strchr("-_.!~*'()", c) != nullptr);
}

}  // namespace

// Every byte outside the unreserved set becomes three characters, and that includes each byte of a
// multi-byte UTF-8 character; a space becomes "%20".
std::string encodeURIComponent(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (isUnreserved(c)) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      // Upper-case digits, so byte 0xE3 becomes "%E3": 0xE3 >> 4 is 14, which picks 'E', and 0xE3
      // & 0xF is 3.
      out.push_back(kUpperHex[c >> 4]);
      out.push_back(kUpperHex[c & 0xF]);
    }
  }
  return out;
}

// Reverses encodeURIComponent: "%41" becomes the byte 0x41, and every other character is copied as
// is, '+' included. A '%' without two hex digits after it throws, so no partial result is
// returned.
std::string decodeURIComponent(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    // Characters after the '%': for "%4" at i = 0 this is 1, which throws the second error.
    std::size_t left = text.size() - i - 1;
    if (left == 0) throw std::invalid_argument("URI encoding: no hex digit following percent sign");
    if (left == 1) throw std::invalid_argument("URI encoding: two hex digits must follow percent sign");
    int high = hexDigitValue(text[i + 1]);
    int low = hexDigitValue(text[i + 2]);
    if (high < 0 || low < 0) throw std::invalid_argument("URI encoding: not a hex digit");
    // The high digit goes into the upper four bits: "%41" gives 4 << 4 | 1, which is 0x41.
    out.push_back(static_cast<char>(high << 4 | low));
    // Together with the loop's ++i, this moves past both digits.
    i += 2;
  }
  return out;
}

// Joins pairs in the map's iteration order as key, keyValueSeparator, value, with pairSeparator
// only between pairs. Keys and values are not escaped, and an empty map yields an empty string.
int ComposeKeyValuePair(const KeyValueMap& pairs, const std::string& keyValueSeparator,
                        const std::string& pairSeparator, std::string& output) {
  try {
    std::string composed;
    bool first = true;
    for (const auto& [key, value] : pairs) {
      if (!first) composed += pairSeparator;
      first = false;
      composed += key;
      composed += keyValueSeparator;
      composed += value;
    }
    output.swap(composed);
    return 0;
  } catch (...) {
    return -1;
  }
}

// Empty text gives no pieces. An empty piece appears between adjacent delimiters or before a
// leading one, and a trailing delimiter adds none: ",a,,b," gives "", "a", "", "b".
std::vector<std::string> split(const std::string& text, const std::string& delimiter) {
  std::vector<std::string> pieces;
  std::size_t pos = 0;
  while (pos < text.size()) {
    // An empty delimiter would never advance; the whole rest is one piece.
    std::size_t found = delimiter.empty() ? std::string::npos : text.find(delimiter, pos);
    if (found == std::string::npos) {
      pieces.push_back(text.substr(pos));
      break;
    }
    pieces.push_back(text.substr(pos, found - pos));
    pos = found + delimiter.size();
  }
  return pieces;
}

int SplitKeyValuePair(const std::string& text, const std::string& pairSeparator,
                      const std::string& keyValueSeparator, KeyValueMap& output) {
  KeyValueMap collected;
  for (const std::string& piece : split(text, pairSeparator)) {
    // NOTE: a piece without the separator is a key with an empty value; an
    // empty piece adds nothing.
    if (piece.empty()) continue;
    // Only the first two pieces count: with "=" as the separator, "a=b=c" gives key "a" and value
    // "b", "=b" gives an empty key, and "a=" gives an empty value.
    std::vector<std::string> parts = split(piece, keyValueSeparator);
    std::string key = parts.empty() ? std::string() : parts[0];
    std::string value = parts.size() > 1 ? parts[1] : std::string();
    collected.emplace(std::move(key), std::move(value));
  }
  output.swap(collected);
  return 0;
}

// Splits the text at '\n' and each line at the first occurrence of `separator`, dropping spaces
// right after it: with ":" the line "Name:  x" gives key "Name" and value "x". A line without the
// separator becomes a key with an empty value. Empty lines are skipped, and a '\r' before the line
// feed stays in the value.
int SplitStringToKeyValuePair(const std::string& text, const std::string& separator, KeyValueMap& output) {
  KeyValueMap collected;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    // Moves past the line feed; after the last line, start exceeds the text size and the loop
    // ends.
    start = end + 1;
    if (line.empty()) continue;
    std::size_t at = separator.empty() ? std::string::npos : line.find(separator);
    if (at == std::string::npos) {
      collected.emplace(std::move(line), std::string());
      continue;
    }
    std::size_t valueStart = line.find_first_not_of(' ', at + 1);
    collected.emplace(line.substr(0, at), valueStart == std::string::npos ? std::string() : line.substr(valueStart));
  }
  output.swap(collected);
  return 0;
}

// The classic locale keeps out the grouping marks that a user locale could add, so -1234567 stays
// "-1234567".
std::string IntToString(std::int32_t value) {
  std::ostringstream out;
  out.imbue(std::locale::classic());
  out << value;
  return out.str();
}

}  // namespace QNLib
