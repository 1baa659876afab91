/*
 * Table-driven tests of the QNLib string helpers: percent-encoding and decoding, splitting on a
 * whole delimiter, and writing and reading key-value text ordered by key. Outputs are compared
 * exactly, including the exception messages for malformed escapes.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "QNLib.h"

namespace {

using QNLib::KeyValueMap;

TEST(EncodeURIComponent, KeepsUnreservedAndEncodesTheRestPerByte) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"AZaz09-_.!~*'()", "AZaz09-_.!~*'()"},
      {"a b", "a%20b"},
      {"user@example.org", "user%40example.org"},
      {"urn:x/y?z=1&w", "urn%3Ax%2Fy%3Fz%3D1%26w"},
      {"100%+", "100%25%2B"},
      {"\xC3\xA9", "%C3%A9"},  // each byte of a multi-byte character
      {std::string("\0\x7F\xFF", 3), "%00%7F%FF"},
  };
  for (const auto& c : cases) EXPECT_EQ(QNLib::encodeURIComponent(c.in), c.out) << c.in;
}

TEST(DecodeURIComponent, ReversesEncodingAndLeavesPlusAlone) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"%41", "A"}, {"a%20b", "a b"}, {"%c3%A9", "\xC3\xA9"}, {"a+b", "a+b"}, {"%00", std::string(1, '\0')}, {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(QNLib::decodeURIComponent(c.in), c.out) << c.in;
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  // Round trip over all 256 byte values, NUL and bytes above 0x7F included.
  EXPECT_EQ(QNLib::decodeURIComponent(QNLib::encodeURIComponent(all)), all);
}

TEST(DecodeURIComponent, MalformedInputRaisesWithItsMessage) {
  const struct {
    const char* in;
    const char* message;
  } cases[] = {
      {"abc%", "URI encoding: no hex digit following percent sign"},
      {"%", "URI encoding: no hex digit following percent sign"},
      {"abc%4", "URI encoding: two hex digits must follow percent sign"},
      {"%zz", "URI encoding: not a hex digit"},
      {"%4g", "URI encoding: not a hex digit"},
      {"%g4rest", "URI encoding: not a hex digit"},
  };
  for (const auto& c : cases) {
    try {
      QNLib::decodeURIComponent(c.in);
      ADD_FAILURE() << "no error for " << c.in;
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), c.message) << c.in;
    }
  }
}

TEST(Split, PiecesBetweenWholeDelimiters) {
  using V = std::vector<std::string>;
  const struct {
    std::string text, delimiter;
    V pieces;
  } cases[] = {
      {"a,b,,c", ",", {"a", "b", "", "c"}},
      {"a,b,", ",", {"a", "b"}},  // no empty last piece
      {",a", ",", {"", "a"}},
      {"", ",", {}},
      {"abc", ",", {"abc"}},
      {"a::b:c", "::", {"a", "b:c"}},
      {"abc", "", {"abc"}},
  };
  for (const auto& c : cases) EXPECT_EQ(QNLib::split(c.text, c.delimiter), c.pieces) << c.text;
}

TEST(ComposeKeyValuePair, JoinsInKeyOrderAndReplacesTheOutput) {
  std::string out = "old";
  // The pairs come out in key order, a before b, and out is replaced, not appended to.
  EXPECT_EQ(QNLib::ComposeKeyValuePair({{"b", "2"}, {"a", "1"}}, "=", "&", out), 0);
  EXPECT_EQ(out, "a=1&b=2");
  EXPECT_EQ(QNLib::ComposeKeyValuePair({}, "=", "&", out), 0);
  EXPECT_EQ(out, "");
  EXPECT_EQ(QNLib::ComposeKeyValuePair({{"", ""}, {"k", ""}}, ": ", "\r\n", out), 0);
  EXPECT_EQ(out, ": \r\nk: ");
}

TEST(SplitKeyValuePair, FirstEntryOfAKeyWins) {
  KeyValueMap out{{"stale", "x"}};
  // For "b=2&a=1&b=3", b keeps 2 and the stale entry is gone. A piece without "=" gets an empty
  // value, and an empty piece between "&&" is skipped.
  EXPECT_EQ(QNLib::SplitKeyValuePair("b=2&a=1&b=3", "&", "=", out), 0);
  EXPECT_EQ(out, (KeyValueMap{{"a", "1"}, {"b", "2"}}));
  EXPECT_EQ(QNLib::SplitKeyValuePair("flag&&x=", "&", "=", out), 0);
  EXPECT_EQ(out, (KeyValueMap{{"flag", ""}, {"x", ""}}));
  EXPECT_EQ(QNLib::SplitKeyValuePair("", "&", "=", out), 0);
  EXPECT_TRUE(out.empty());
}

TEST(SplitStringToKeyValuePair, ReadsHeaderLines) {
  KeyValueMap out{{"stale", "x"}};
  // Each line splits at its first ':' and only the value's leading spaces are trimmed, so "Cr"
  // keeps its "\r". An empty line is skipped, and the second Name line loses to the first.
  EXPECT_EQ(QNLib::SplitStringToKeyValuePair("Name:   value\n\nBare\nName: second\nA: b: c\nCr: v\r\n", ":", out), 0);
  EXPECT_EQ(out, (KeyValueMap{{"A", "b: c"}, {"Bare", ""}, {"Cr", "v\r"}, {"Name", "value"}}));
}

TEST(IntToString, DecimalWithSign) {
  EXPECT_EQ(QNLib::IntToString(0), "0");
  EXPECT_EQ(QNLib::IntToString(-42), "-42");
  EXPECT_EQ(QNLib::IntToString(2147483647), "2147483647");
  // Written as -2147483647 - 1 because the literal 2147483648 does not fit in int.
  EXPECT_EQ(QNLib::IntToString(-2147483647 - 1), "-2147483648");
}

}  // namespace
