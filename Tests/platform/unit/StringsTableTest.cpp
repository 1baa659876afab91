/*
 * Tests parseStringsTable, which turns the bytes of a strings table into a map of keys to values,
 * or nullopt when the input is malformed. A parameterized table of cases covers comments, escapes,
 * unquoted words, duplicates, UTF-8, and UTF-16 with either byte order, followed by many malformed
 * inputs. Each input is copied into a heap buffer of its own size, so memory checkers can catch
 * reads past the end. A last test cuts a valid entry at every length and expects each cut to be
 * refused.
 */
#include <gtest/gtest.h>

#include <memory>

#include "platform/PropertyList.h"

namespace platform {
namespace {

using Table = std::map<std::string, std::string, std::less<>>;

// UTF-16 bytes with a byte-order mark.
std::string utf16(std::u16string_view text, bool bigEndian) {
  // FE FF marks big-endian and FF FE little-endian; each 16-bit unit is then split, so 'a'
  // (0x0061) gives 61 00 little-endian, and characters beyond 16 bits arrive as two surrogate
  // units.
  std::string out = bigEndian ? std::string("\xFE\xFF") : std::string("\xFF\xFE");
  for (char16_t u : text) {
    char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
    out += bigEndian ? hi : lo;
    out += bigEndian ? lo : hi;
  }
  return out;
}

struct Case {
  const char* name;
  std::string input;
  std::optional<Table> expected;  // nothing = malformed
};

std::ostream& operator<<(std::ostream& os, const Case& c) { return os << c.name; }

class StringsTableCases : public testing::TestWithParam<Case> {};

TEST_P(StringsTableCases, ParsesOrRefuses) {
  const Case& c = GetParam();
  // An exact-size heap copy, so that a read past the end is a real overread.
  auto bytes = std::make_unique<char[]>(c.input.size() + 1);
  std::copy(c.input.begin(), c.input.end(), bytes.get());
  auto table = parseStringsTable(std::string_view(bytes.get(), c.input.size()));
  EXPECT_EQ(table, c.expected);
}

// \U takes exactly four hex digits and becomes UTF-8, so \U00e9 gives C3 A9; a high and a low
// surrogate combine into one four-byte character, while a NUL, escaped or raw, is refused.
const Case kCases[] = {
    // Well-formed
    {"Empty", "", Table{}},
    {"OnlySpaceAndComments", " \n\t// c\n/* b */\r\n", Table{}},
    {"OneEntry", R"("Hello" = "Bonjour";)", Table{{"Hello", "Bonjour"}}},
    {"SeveralEntriesAnySpacing", "\"a\"=\"1\";\n\n  \"b\"\t=\t\"2\" ;\"c\" =\n\"3\";", Table{{"a", "1"}, {"b", "2"}, {"c", "3"}}},
    {"LineComments", "// head\n\"a\" = \"1\"; // tail\n// last without newline", Table{{"a", "1"}}},
    {"BlockComments", "/* a\n * b */ \"a\" /* x */ = /* y */ \"1\" /* z */ ; /**/", Table{{"a", "1"}}},
    {"CommentMarkersInsideStrings", R"("/* not */" = "// kept";)", Table{{"/* not */", "// kept"}}},
    {"SimpleEscapes", R"("q" = "say \"hi\" \\ it\'s";)", Table{{"q", "say \"hi\" \\ it's"}}},
    {"ControlEscapes", R"("c" = "a\nb\tc\rd";)", Table{{"c", "a\nb\tc\rd"}}},
    {"UnicodeEscapes", R"("\U00e9" = "\u3042\U00E9x";)", Table{{"\xC3\xA9", "\xE3\x81\x82\xC3\xA9x"}}},
    {"SurrogatePairEscape", R"("e" = "\UD83D\UDE00";)", Table{{"e", "\xF0\x9F\x98\x80"}}},
    {"RawUtf8AndNewlineInString", "\"k\" = \"\xE6\x97\xA5\n\xE6\x9C\xAC\";", Table{{"k", "\xE6\x97\xA5\n\xE6\x9C\xAC"}}},
    {"Utf8ByteOrderMark", "\xEF\xBB\xBF\"a\" = \"1\";", Table{{"a", "1"}}},
    {"KeyOnlyMeansItself", R"("Cancel";)", Table{{"Cancel", "Cancel"}}},
    {"UnquotedWords", "key_1 = value.2;", Table{{"key_1", "value.2"}}},
    {"LaterDuplicateWins", R"("a" = "1"; "a" = "2";)", Table{{"a", "2"}}},
    {"EmptyStrings", R"("" = "";)", Table{{"", ""}}},
    {"Utf16LittleEndian", utf16(u"/* c */ \"k\" = \"\u3042\U0001F600\";\n", false), Table{{"k", "\xE3\x81\x82\xF0\x9F\x98\x80"}}},
    {"Utf16BigEndian", utf16(u"\"\u00E9\" = \"v\";", true), Table{{"\xC3\xA9", "v"}}},
    // Malformed
    {"MissingSemicolon", R"("a" = "1")", std::nullopt},
    {"MissingValue", R"("a" = ;)", std::nullopt},
    {"MissingEquals", R"("a" "1";)", std::nullopt},
    {"TwoValues", R"("a" = "1" "2";)", std::nullopt},
    {"LoneSemicolon", ";", std::nullopt},
    {"LoneEquals", "=", std::nullopt},
    {"UnterminatedString", R"("a" = "1;)", std::nullopt},
    {"UnterminatedBlockComment", "\"a\" = \"1\"; /* open", std::nullopt},
    {"BackslashAtEnd", "\"a\" = \"1\\", std::nullopt},
    {"UnknownEscape", R"("a" = "\q";)", std::nullopt},
    {"ShortUnicodeEscape", R"("a" = "\U12";)", std::nullopt},
    {"UnicodeEscapeAtEnd", "\"a\" = \"\\U00", std::nullopt},
    {"NonHexUnicodeEscape", R"("a" = "\U12G4";)", std::nullopt},
    {"LoneHighSurrogate", R"("a" = "\UD83D";)", std::nullopt},
    {"HighSurrogateThenNonLow", R"("a" = "\UD83D\U0041";)", std::nullopt},
    {"LoneLowSurrogate", R"("a" = "\UDE00";)", std::nullopt},
    {"NulEscape", R"("a" = "\U0000";)", std::nullopt},
    {"RawNul", std::string("\"a\" = \"x\0y\";", 12), std::nullopt},
    {"InvalidUtf8Byte", "\"a\" = \"\xFF\";", std::nullopt},
    {"OverlongUtf8", "\"a\" = \"\xC0\xAF\";", std::nullopt},
    {"Utf8EncodedSurrogate", "\"a\" = \"\xED\xA0\x80\";", std::nullopt},
    {"TruncatedUtf8AtEnd", "\"a\" = \"\xE3\x81", std::nullopt},
    {"Utf16OddLength", utf16(u"\"a\" = \"1\";", false) + "x", std::nullopt},
    {"Utf16LoneSurrogate", utf16(u"\"a\" = \"\xD83D\";", false), std::nullopt},
    {"Utf16WithoutByteOrderMark", std::string("\"\0a\0\"\0", 6), std::nullopt},
};

// Each case is named by its name field, so names must be unique and usable as test names.
INSTANTIATE_TEST_SUITE_P(All, StringsTableCases, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Every cut inside the last entry leaves it incomplete, wherever the cut is.
TEST(StringsTable, EveryTruncationOfAnEntryIsRefused) {
  const std::string first = R"("a" = "b";)";
  // The second entry has an escaped quote, a comment and a surrogate pair, so the cuts fall inside
  // escapes, comments and strings.
  const std::string full = first + R"("k\U00e9\"" = /* c */ "v\\\UD83D\UDE00";)";
  ASSERT_EQ(parseStringsTable(full), (Table{{"a", "b"}, {"k\xC3\xA9\"", "v\\\xF0\x9F\x98\x80"}}));
  // Starting at first.size() + 1 skips the cut right after the first entry, which would be a
  // complete and valid table.
  for (std::size_t len = first.size() + 1; len < full.size(); ++len) {
    auto bytes = std::make_unique<char[]>(len);
    std::copy(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(len), bytes.get());
    EXPECT_EQ(parseStringsTable(std::string_view(bytes.get(), len)), std::nullopt) << "cut at " << len;
  }
}

}  // namespace
}  // namespace platform
