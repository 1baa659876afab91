#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Text conversions behind XpStringT and the NSString stand-in. None depends
// on the process locale. Ill-formed UTF-8 and wide values that are not
// Unicode scalar values become U+FFFD (one per maximal ill-formed sequence).

// Wide characters for n bytes of UTF-8; writes them to out unless it is null
// (out must then hold at least n characters). Returns how many.
std::size_t _XpUTF8ToWide(const char* text, std::size_t n, wchar_t* out);

// UTF-8 bytes for n wide characters; writes them to out unless it is null.
// Returns how many.
std::size_t _XpWideToUTF8(const wchar_t* text, std::size_t n, char* out);

// Whether n bytes are well-formed UTF-8.
bool _XpIsValidUTF8(const char* text, std::size_t n);

// Decodes zero-terminated text in a Windows code page (by number) into
// UTF-8. False for an unknown code page or bytes the code page does not map.
bool _XpDecodeCodePage(int codePage, const char* text, std::string* utf8);

// Decodes zero-terminated little-endian 16-bit units into UTF-8: surrogate
// pairs form one character, lone surrogates become U+FFFD.
void _XpDecodeUTF16LE(const char* text, std::string* utf8);

// Canonical precomposed form (NFC) of n bytes of UTF-8. False if the text
// is not well-formed UTF-8.
bool _XpPrecomposeUTF8(const char* text, std::size_t n, std::string* utf8);
