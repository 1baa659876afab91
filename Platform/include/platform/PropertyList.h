#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Property files larger than this are refused rather than read into memory.
inline constexpr std::size_t kMaxPropertyFileBytes = 16u * 1024u * 1024u;

// Caps on what a property list may hold before libplist is given it:
// libplist recurses once per level (plist_free always, its parsers in some
// versions), so nesting deep enough overflows the stack, and a binary plist's objects can refer to one
// another so that a small file expands into a huge tree (or an endless one,
// through a cycle).
//
// Depth counts the dictionaries and arrays on the longest path from the
// root, the root and empty ones included: "<array/>" is 1 deep, a
// dictionary holding an array of strings 2 deep.
inline constexpr std::size_t kMaxPlistDepth = 64;
// Values in the parsed tree (containers, keys and leaves alike), counting
// a binary plist's shared objects as often as they are referred to.
inline constexpr std::size_t kMaxPlistNodes = std::size_t{1} << 20;

// Frees a libplist node (a plist_t) with plist_free.
struct PlistNodeFree {
  void operator()(void* node) const;
};
using OwnedPlist = std::unique_ptr<void, PlistNodeFree>;

enum class PlistProblem {
  TooLarge,   // over kMaxPropertyFileBytes, or expanding past the caps
  TooDeep,    // nested past kMaxPlistDepth, or a binary reference cycle
  Malformed,  // not a property list libplist reads, or markup the
              // pre-scan cannot vouch for (below)
};

// Property-list bytes parsed by libplist once they are known to be within
// the caps above; nothing (and the reason in `problem`) otherwise. Never
// hands back a null tree.
//
// XML ("<" after optional white space; no NUL bytes) is scanned first in
// one linear pass that counts <dict> and <array> tags. It errs only towards
// refusing: an opening tag counts wherever it appears outside comments,
// CDATA, processing instructions and the DOCTYPE, a closing tag only where
// it closes the innermost open container (elsewhere the text is refused),
// and markup whose extent XML readers could judge differently is refused
// (an internal DTD subset, "--" inside a comment, a quote holding '>' or
// '<' inside a tag, other "<!" declarations, a tag without a name, "dict"
// or "array" in another case).
//
// Binary ("bplist00") has its trailer, offset table and every reachable
// object's extent checked, then its object graph walked without recursion:
// a cycle, a path of more than kMaxPlistDepth containers, more than
// kMaxPlistNodes values or more than kMaxPropertyFileBytes of objects once
// shared ones are counted per reference are refused, as are object types
// other than null, booleans, integers, reals, dates, data, strings, UIDs,
// arrays and dictionaries (sets, for one), dictionary keys other than
// strings, and strings holding a NUL character (libplist asserts when such
// a string is read).
//
// Other forms (JSON, OpenStep text) are refused whatever libplist supports.
std::optional<OwnedPlist> parsePlistCapped(std::string_view bytes, PlistProblem* problem = nullptr);
// Those checks alone: nothing when parsePlistCapped gives libplist the bytes.
std::optional<PlistProblem> checkPlistCaps(std::string_view bytes);

// The string-valued top-level entries of a property list dictionary (XML or
// binary form), read through parsePlistCapped. Nothing when the bytes are
// not a dictionary plist or are beyond its caps; the read* forms also give
// nothing for an unreadable path or one that is not a regular file.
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
