/*
 * Converts text between UTF-8, wide characters, UTF-16LE and Windows code pages, and precomposes
 * UTF-8 to NFC, all through ICU. The UTF-8/wide pair walks code points with forEachUTF8CodePoint.
 * Given a null output, it only counts, so a caller can size a buffer with one call and fill it
 * with a second. Code-page, UTF-16LE and NFC work all pass through a UTF-16 buffer and end in
 * utf16ToUTF8. Each ICU buffer is sized by a first call with no buffer, whose
 * U_BUFFER_OVERFLOW_ERROR is expected and cleared before the real call.
 */
#include <unicode/ucnv.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "_XpStringConv.h"

namespace {

constexpr UChar32 kReplacement = 0xFFFD;

// ICU's macros index with int32_t; longer texts are walked in pieces that
// never split a character.
constexpr std::size_t kChunk = 1u << 30;

// Windows code-page numbers and the converters that decode them. UTF-16 and
// UTF-32 are left out: their zero bytes cannot travel in a zero-terminated
// byte text.
struct CodePage {
  int number;
  const char* converter;
};
constexpr CodePage kCodePages[] = {
    {437, "ibm-437"},           {737, "ibm-737"},
    {775, "ibm-775"},           {850, "ibm-850"},
    {852, "ibm-852"},           {855, "ibm-855"},
    {857, "ibm-857"},           {858, "ibm-858"},
    {860, "ibm-860"},           {861, "ibm-861"},
    {862, "ibm-862"},           {863, "ibm-863"},
    {864, "ibm-864"},           {865, "ibm-865"},
    {866, "ibm-866"},           {869, "ibm-869"},
    {874, "windows-874"},       {932, "ibm-943_P15A-2003"},
    {936, "windows-936"},       {949, "windows-949"},
    {950, "windows-950"},       {1250, "windows-1250"},
    {1251, "windows-1251"},     {1252, "windows-1252"},
    {1253, "windows-1253"},     {1254, "windows-1254"},
    {1255, "windows-1255"},     {1256, "windows-1256"},
    {1257, "windows-1257"},     {1258, "windows-1258"},
    {10000, "macintosh"},       {10006, "x-mac-greek"},
    {10007, "x-mac-cyrillic"},  {10029, "x-mac-centraleurroman"},
    {10081, "x-mac-turkish"},   {20127, "US-ASCII"},
    {20866, "KOI8-R"},          {20932, "EUC-JP"},
    {21866, "KOI8-U"},          {28591, "ISO-8859-1"},
    {28592, "ISO-8859-2"},      {28593, "ISO-8859-3"},
    {28594, "ISO-8859-4"},      {28595, "ISO-8859-5"},
    {28596, "ISO-8859-6"},      {28597, "ISO-8859-7"},
    {28598, "ISO-8859-8"},      {28599, "ISO-8859-9"},
    {28603, "ISO-8859-13"},     {28605, "ISO-8859-15"},
    {50220, "ISO-2022-JP"},     {50225, "ISO-2022-KR"},
    {51932, "EUC-JP"},          {51936, "GB2312"},
    {51949, "EUC-KR"},          {52936, "HZ-GB-2312"},
    {54936, "GB18030"},         {65000, "UTF-7"},
    {65001, "UTF-8"},
};

// Linear search of kCodePages; an unknown number gives nullptr, which _XpDecodeCodePage reports as
// failure. Both 20932 and 51932 resolve to EUC-JP.
const char* converterFor(int codePage) {
  for (const CodePage& entry : kCodePages) {
    if (entry.number == codePage) return entry.converter;
  }
  return nullptr;
}

// Deleter that closes the converter opened in _XpDecodeCodePage on every return path.
struct ConverterCloser {
  void operator()(UConverter* converter) const { ucnv_close(converter); }
};

bool utf16ToUTF8(const UChar* text, int32_t n, std::string* utf8) {
  UErrorCode error = U_ZERO_ERROR;
  int32_t needed = 0;
  // This first pass only measures: needed gets the UTF-8 byte count, with unpaired surrogates
  // counted as U+FFFD.
  u_strToUTF8WithSub(nullptr, 0, &needed, text, n, kReplacement, nullptr, &error);
  if (error != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(error)) return false;
  utf8->assign(static_cast<std::size_t>(needed), '\0');
  error = U_ZERO_ERROR;
  u_strToUTF8WithSub(utf8->data(), needed, &needed, text, n, kReplacement, nullptr, &error);
  // A result of exactly the given size reports "not terminated"; the string
  // keeps its own terminator.
  if (U_FAILURE(error)) return false;
  return true;
}

}  // namespace

namespace {

// Calls `f` with each code point of the UTF-8 text (negative for an
// invalid sequence, which counts as one character) until `f` answers false.
// ICU's walk takes 32-bit positions, so long texts go in pieces that end
// only at a character boundary.
template <class F>
bool forEachUTF8CodePoint(const char* text, std::size_t n, F&& f) {
  for (std::size_t base = 0; base < n;) {
    // Each piece is the rest of the text or kChunk bytes, whichever is smaller.
    const int32_t limit = static_cast<int32_t>(n - base < kChunk ? n - base : kChunk);
    const char* piece = text + base;
    int32_t i = 0;
    // When more text follows the piece, decoding stops four bytes early. A character of up to four
    // bytes that starts before stop therefore ends inside the piece, and base then moves to the
    // first byte not yet decoded.
    const int32_t stop = base + static_cast<std::size_t>(limit) < n ? limit - 4 : limit;
    while (i < stop) {
      UChar32 c;
      U8_NEXT(piece, i, limit, c);
      if (!f(c)) return false;
    }
    base += static_cast<std::size_t>(i);
  }
  return true;
}

}  // namespace

std::size_t _XpUTF8ToWide(const char* text, std::size_t n, wchar_t* out) {
  std::size_t written = 0;
  forEachUTF8CodePoint(text, n, [&](UChar32 c) {
    // An invalid sequence becomes one U+FFFD. With a null out only the count grows, so the bytes
    // 41 FF count 2.
    if (out != nullptr) out[written] = static_cast<wchar_t>(c < 0 ? kReplacement : c);
    ++written;
    return true;
  });
  return written;
}

std::size_t _XpWideToUTF8(const wchar_t* text, std::size_t n, char* out) {
  std::size_t written = 0;
  for (std::size_t i = 0; i < n; ++i) {
    uint32_t c = static_cast<uint32_t>(text[i]);
    // Values beyond U+10FFFF and lone surrogates become U+FFFD, which takes three bytes; 0xE9, by
    // contrast, takes two.
    if (c > 0x10FFFF || U_IS_SURROGATE(c)) c = kReplacement;
    if (out != nullptr) {
      // Writes without bounds checks, so out must hold the count that a null-out call returned.
      U8_APPEND_UNSAFE(out, written, c);
    } else {
      written += U8_LENGTH(c);
    }
  }
  return written;
}

bool _XpIsValidUTF8(const char* text, std::size_t n) {
  return forEachUTF8CodePoint(text, n, [](UChar32 c) { return c >= 0; });
}

bool _XpDecodeCodePage(int codePage, const char* text, std::string* utf8) {
  utf8->clear();
  const char* name = converterFor(codePage);
  if (name == nullptr || text == nullptr) return false;
  const std::size_t length = std::strlen(text);
  if (length > INT32_MAX / 2) return false;
  UErrorCode error = U_ZERO_ERROR;
  std::unique_ptr<UConverter, ConverterCloser> converter(ucnv_open(name, &error));
  if (U_FAILURE(error)) return false;
  // Bytes the code page does not map fail the whole text rather than being
  // replaced.
  ucnv_setToUCallBack(converter.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &error);
  if (U_FAILURE(error)) return false;
  const int32_t n = static_cast<int32_t>(length);
  int32_t needed = ucnv_toUChars(converter.get(), nullptr, 0, text, n, &error);
  if (error != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(error)) return false;
  // The extra unit leaves room for the terminator ICU appends.
  std::vector<UChar> units(static_cast<std::size_t>(needed) + 1);
  error = U_ZERO_ERROR;
  // The preflight leaves the converter in its end state, and stateful encodings such as
  // ISO-2022-JP would decode the second pass wrongly without this reset.
  ucnv_resetToUnicode(converter.get());
  needed = ucnv_toUChars(converter.get(), units.data(), needed + 1, text, n, &error);
  if (U_FAILURE(error)) return false;
  return utf16ToUTF8(units.data(), needed, utf8);
}

void _XpDecodeUTF16LE(const char* text, std::string* utf8) {
  utf8->clear();
  if (text == nullptr) return;
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  std::vector<UChar> units;
  for (std::size_t i = 0;; i += 2) {
    const UChar unit = static_cast<UChar>(bytes[i] | (bytes[i + 1] << 8));
    if (unit == 0) break;
    // Stops at INT32_MAX/3 units so that the UTF-8 output, at most three bytes per unit, still
    // fits an int32_t count.
    if (units.size() >= static_cast<std::size_t>(INT32_MAX / 3)) break;
    units.push_back(unit);
  }
  // A failed conversion leaves the output empty rather than partial.
  if (!utf16ToUTF8(units.data(), static_cast<int32_t>(units.size()), utf8)) utf8->clear();
}

bool _XpPrecomposeUTF8(const char* text, std::size_t n, std::string* utf8) {
  utf8->clear();
  // Validating first makes malformed UTF-8 fail instead of being substituted during conversion.
  if (n > static_cast<std::size_t>(INT32_MAX / 2) || !_XpIsValidUTF8(text, n)) return false;
  const int32_t length = static_cast<int32_t>(n);
  UErrorCode error = U_ZERO_ERROR;
  int32_t needed = 0;
  u_strFromUTF8(nullptr, 0, &needed, text, length, &error);
  if (error != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(error)) return false;
  std::vector<UChar> source(static_cast<std::size_t>(needed) + 1);
  error = U_ZERO_ERROR;
  u_strFromUTF8(source.data(), needed + 1, &needed, text, length, &error);
  if (U_FAILURE(error)) return false;

  const UNormalizer2* nfc = unorm2_getNFCInstance(&error);
  if (U_FAILURE(error)) return false;
  // Example: "e" followed by U+0301 (bytes 65 CC 81) composes to U+00E9, which utf16ToUTF8 writes
  // as C3 A9.
  int32_t composed = unorm2_normalize(nfc, source.data(), needed, nullptr, 0, &error);
  if (error != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(error)) return false;
  std::vector<UChar> result(static_cast<std::size_t>(composed) + 1);
  error = U_ZERO_ERROR;
  composed = unorm2_normalize(nfc, source.data(), needed, result.data(), composed + 1, &error);
  if (U_FAILURE(error)) return false;
  return utf16ToUTF8(result.data(), composed, utf8);
}
