#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Property files larger than this are refused rather than read into memory.
inline constexpr std::size_t kMaxPropertyFileBytes = 16u * 1024u * 1024u;

// The string-valued top-level entries of a property list dictionary (XML or
// binary form). Nothing when the bytes are not a dictionary plist or are
// larger than kMaxPropertyFileBytes; the read* forms also give nothing for
// an unreadable path or one that is not a regular file.
std::optional<std::map<std::string, std::string, std::less<>>> parsePlistStrings(std::string_view bytes);
std::optional<std::map<std::string, std::string, std::less<>>> readPlistStrings(const std::string& path);

// A "Localizable.strings" table: `"key" = "value";` pairs with C and C++
// comments and the escapes \" \\ \' \n \t \r \Uxxxx (\uxxxx alike; surrogate
// pairs combine), in UTF-8 (with or without a byte-order mark) or in UTF-16
// with a byte-order mark; the result is UTF-8. Also accepted: unquoted words
// of letters, digits and "_$.:-", and `"key";` meaning "key" = "key". A later
// duplicate key replaces an earlier one. Nothing when the text is malformed
// (syntax, unknown escape, invalid encoding, lone surrogate, NUL character).
std::optional<std::map<std::string, std::string, std::less<>>> parseStringsTable(std::string_view bytes);
std::optional<std::map<std::string, std::string, std::less<>>> readStringsTable(const std::string& path);

}  // namespace platform
