/*
 * Tests CXpdReader, the version-file parser, on plain byte buffers with no network or files. Parse
 * takes a pointer and a length, looks for the "[TSLINST2]" section line, and turns each following
 * "[TSLINST2/mac<version>]" header into an entry holding a four-part Version and a key/value map;
 * Entries() lists them highest version first. SelectUpdater picks the highest entry not above a
 * given release, Evaluate adds the protocol and installed-version decision and returns a code, and
 * GetValue reads one key. Parameterized cases cover choice, values, structure, version parsing and
 * decisions, followed by malformed and very large inputs.
 */
#include "CXpdReader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

using Version = CXpdReader::Version;

// The clamping bounds: ParseVersion limits each part to the int32 range.
constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kMin = std::numeric_limits<int32_t>::min();

// Parses a whole string by pointer and size, so embedded NULs are passed through.
bool ParseText(CXpdReader& reader, const std::string& text) {
  return reader.Parse(text.data(), text.size());
}

// The entries' versions, in the order Entries() returns them.
std::vector<Version> VersionsOf(const CXpdReader& reader) {
  std::vector<Version> versions;
  for (const auto& entry : reader.Entries()) {
    versions.push_back(entry->version);
  }
  return versions;
}

// ---------------------------------------------------------------------------
// Which entry is chosen for which operating-system release.

struct SelectCase {
  const char* name;
  std::string text;
  std::string os;
  // nullopt: SelectUpdater must return false and Evaluate must report kNoSuitableEntry.
  std::optional<std::string> uri;  // nullopt: no entry suits
};

class XpdSelectTest : public ::testing::TestWithParam<SelectCase> {};

// The same two entries in both orders, so each case shows that the choice does not depend on the
// order in the file.
const std::string kAscending =
    "[TSLINST2]\n"
    "[TSLINST2/mac10.5]\nC2_URI=http://h/105.dmg\n"
    "[TSLINST2/mac10.6]\nC2_URI=http://h/106.dmg\n";
const std::string kDescending =
    "[TSLINST2]\n"
    "[TSLINST2/mac10.6]\nC2_URI=http://h/106.dmg\n"
    "[TSLINST2/mac10.5]\nC2_URI=http://h/105.dmg\n";

TEST_P(XpdSelectTest, ChoosesHighestEntryNotAboveOs) {
  const SelectCase& c = GetParam();
  CXpdReader reader;
  ASSERT_TRUE(ParseText(reader, c.text));
  // Filled in beforehand so that a failed selection must reset it to null.
  auto out = std::make_shared<XpdUpdaterInfo>();  // stale value must go
  const bool found = reader.SelectUpdater(c.os, out);
  ASSERT_EQ(found, c.uri.has_value());
  if (c.uri) {
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(CXpdReader::GetValue(*out, "C2_URI"), *c.uri);
  } else {
    EXPECT_EQ(out, nullptr);
    std::shared_ptr<XpdUpdaterInfo> evaluated;
    // Evaluate must agree with SelectUpdater on which releases have no entry; the protocol and
    // version passed are irrelevant here.
    EXPECT_EQ(reader.Evaluate(c.os, "1", {1, 0, 0, 0}, evaluated),
              CXpdReader::kNoSuitableEntry);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, XpdSelectTest,
    ::testing::Values(
        SelectCase{"Asc104", kAscending, "10.4", std::nullopt},
        SelectCase{"Asc105", kAscending, "10.5", "http://h/105.dmg"},
        SelectCase{"Asc1058", kAscending, "10.5.8", "http://h/105.dmg"},
        SelectCase{"Asc106", kAscending, "10.6", "http://h/106.dmg"},
        SelectCase{"Asc107", kAscending, "10.7", "http://h/106.dmg"},
        SelectCase{"Desc104", kDescending, "10.4", std::nullopt},
        SelectCase{"Desc105", kDescending, "10.5", "http://h/105.dmg"},
        SelectCase{"Desc106", kDescending, "10.6", "http://h/106.dmg"},
        SelectCase{"Desc107", kDescending, "10.7", "http://h/106.dmg"},
        SelectCase{"NumericNotText", kAscending, "10.10", "http://h/106.dmg"},
        SelectCase{"NoEntries", "[TSLINST2]\n", "10.6", std::nullopt},
        SelectCase{"OtherPlatformSkipped",
                   "[TSLINST2]\n[TSLINST2/mac10.5]\nC2_URI=mac\n"
                   "[TSLINST2/win10.6]\nC2_URI=win\n[TSLINST2/mac10.6\n"
                   "C2_URI=broken\n",
                   "10.7", "mac"},
        SelectCase{"BlankBeforeVersion",
                   "[TSLINST2]\n[TSLINST2/mac 10.6] tail\nC2_URI=u\n", "10.6",
                   "u"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// What a single entry's values come out as.

struct ValueCase {
  const char* name;
  std::string body;  // lines after "[TSLINST2]"
  std::string key;
  // Empty means the key must be absent, which is why an empty value cannot be told from a removed
  // one through GetValue alone.
  std::string expected;  // empty: key absent
};

class XpdValueTest : public ::testing::TestWithParam<ValueCase> {};

TEST_P(XpdValueTest, EntryValue) {
  const ValueCase& c = GetParam();
  CXpdReader reader;
  ASSERT_TRUE(ParseText(reader, "[TSLINST2]\n" + c.body));
  std::shared_ptr<XpdUpdaterInfo> out;
  // "99" is above every entry, so each case's single mac entry is chosen.
  ASSERT_TRUE(reader.SelectUpdater("99", out));
  EXPECT_EQ(CXpdReader::GetValue(*out, c.key), c.expected);
  // The count tells a key that is absent from one that is kept with an empty value.
  EXPECT_EQ(out->values.count(c.key), c.expected.empty() ? 0u : 1u);
}

// '#' starts a comment anywhere on a line, even inside a URL. Only trailing blanks are cut: blanks
// around '=' stay in the key and value, and a leading blank becomes part of the key. Keys are
// case-sensitive and the last value wins. An empty value, even one left empty by a comment,
// removes the key, and a later line can set it again. A line starting with '=' is ignored, as are
// lines before the first mac header and lines of another section.
INSTANTIATE_TEST_SUITE_P(
    Cases, XpdValueTest,
    ::testing::Values(
        ValueCase{"Plain", "[TSLINST2/mac10.6]\nC2_URI=http://h/a.dmg\n",
                  "C2_URI", "http://h/a.dmg"},
        ValueCase{"EqualsInValue", "[TSLINST2/mac10.6]\nC2_URI=http://h/a?x=1\n",
                  "C2_URI", "http://h/a?x=1"},
        ValueCase{"HashCutsValue",
                  "[TSLINST2/mac10.6]\nC2_URI=http://h/a#frag\n", "C2_URI",
                  "http://h/a"},
        ValueCase{"TrailingBlanksCut", "[TSLINST2/mac10.6]\nC2_URI=u \t \n",
                  "C2_URI", "u"},
        ValueCase{"BlanksAroundEqualsKept",
                  "[TSLINST2/mac10.6]\nC2_URI = u\n", "C2_URI ", " u"},
        ValueCase{"LeadingBlankIsPartOfKey",
                  "[TSLINST2/mac10.6]\n C2_URI=u\n", "C2_URI", ""},
        ValueCase{"KeysCaseSensitive", "[TSLINST2/mac10.6]\nc2_uri=u\n",
                  "C2_URI", ""},
        ValueCase{"LaterValueWins", "[TSLINST2/mac10.6]\nC2_URI=a\nC2_URI=b\n",
                  "C2_URI", "b"},
        ValueCase{"EmptyValueRemoves",
                  "[TSLINST2/mac10.6]\nC2_URI=a\nC2_URI=\n", "C2_URI", ""},
        ValueCase{"EmptyAfterCommentRemoves",
                  "[TSLINST2/mac10.6]\nC2_URI=a\nC2_URI=  # none\n", "C2_URI",
                  ""},
        ValueCase{"SetAgainAfterRemove",
                  "[TSLINST2/mac10.6]\nC2_URI=a\nC2_URI=\nC2_URI=c\n",
                  "C2_URI", "c"},
        ValueCase{"LeadingEqualsIgnored", "[TSLINST2/mac10.6]\n=C2_URI=u\n",
                  "", ""},
        ValueCase{"BeforeFirstMacHeaderIgnored",
                  "C2_URI=early\n[TSLINST2/mac10.6]\nC2_Other=x\n", "C2_URI",
                  ""},
        ValueCase{"OtherSectionNotMerged",
                  "[TSLINST2/mac10.6]\nA=1\n[Other]\nC2_URI=x\n", "C2_URI",
                  ""},
        ValueCase{"LastLineWithoutLineFeed", "[TSLINST2/mac10.6]\nC2_URI=last",
                  "C2_URI", "last"},
        ValueCase{"CrLf", "[TSLINST2/mac10.6]\r\nC2_URI=u\r\n", "C2_URI", "u"},
        ValueCase{"CrLfHeaderComment",
                  "[TSLINST2/mac10.6] # c\r\nC2_URI=u # c\r\n", "C2_URI", "u"}),
    [](const auto& info) { return std::string(info.param.name); });

// The CRLF copy is made by putting '\r' before every '\n'; both must give the same entries,
// versions and values.
TEST(XpdReaderTest, CrLfParsesLikeLf) {
  const std::string lf =
      "[TSLINST2]\n[TSLINST2/mac10.6]\nC2_URI=u\nC2_ProtocolVersion=3\n"
      "[TSLINST2/mac10.5]\nC2_URI=v\n";
  std::string crlf;
  for (char ch : lf) {
    if (ch == '\n') {
      crlf += '\r';
    }
    crlf += ch;
  }
  CXpdReader a;
  CXpdReader b;
  ASSERT_TRUE(ParseText(a, lf));
  ASSERT_TRUE(ParseText(b, crlf));
  ASSERT_EQ(a.Entries().size(), 2u);
  ASSERT_EQ(b.Entries().size(), a.Entries().size());
  for (size_t i = 0; i < a.Entries().size(); ++i) {
    EXPECT_EQ(a.Entries()[i]->version, b.Entries()[i]->version);
    EXPECT_EQ(a.Entries()[i]->values, b.Entries()[i]->values);
  }
}

// ---------------------------------------------------------------------------
// Section finding and which headers become entries.

struct StructureCase {
  const char* name;
  std::string text;
  bool parsed;
  // In Entries() order, highest first; valueCounts follows the same order.
  std::vector<Version> versions;  // highest first
  std::vector<size_t> valueCounts;
};

class XpdStructureTest : public ::testing::TestWithParam<StructureCase> {};

TEST_P(XpdStructureTest, Entries) {
  const StructureCase& c = GetParam();
  CXpdReader reader;
  EXPECT_EQ(ParseText(reader, c.text), c.parsed);
  EXPECT_EQ(VersionsOf(reader), c.versions);
  std::vector<size_t> counts;
  for (const auto& entry : reader.Entries()) {
    counts.push_back(entry->values.size());
  }
  EXPECT_EQ(counts, c.valueCounts);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, XpdStructureTest,
    ::testing::Values(
        StructureCase{"Empty", "", false, {}, {}},
        StructureCase{"NoSection", "[Other]\nA=1\n", false, {}, {}},
        StructureCase{"SectionOnly", "[TSLINST2]\n", true, {}, {}},
        StructureCase{"SectionWithoutLineFeed", "[TSLINST2]", true, {}, {}},
        StructureCase{"SectionNotFirstLine",
                      "junk\n[TSLINST2/mac10.1]\nA=1\n[TSLINST2]\n"
                      "[TSLINST2/mac10.6]\nA=1\n",
                      true,
                      {{10, 6, 0, 0}},
                      {1}},
        StructureCase{"LeadingBlank", " [TSLINST2]\n[TSLINST2/mac10.6]\n",
                      false, {}, {}},
        StructureCase{"ByteOrderMark",
                      "\xEF\xBB\xBF[TSLINST2]\n[TSLINST2/mac10.6]\n", false,
                      {}, {}},
        StructureCase{"LowerCase", "[tslinst2]\n[TSLINST2/mac10.6]\n", false,
                      {}, {}},
        StructureCase{"TrailingBlanks", "[TSLINST2] \t\r\n[TSLINST2/mac10.6]\n",
                      true,
                      {{10, 6, 0, 0}},
                      {0}},
        StructureCase{"TrailingComment", "[TSLINST2]#x\n[TSLINST2/mac10.6]\n",
                      true,
                      {{10, 6, 0, 0}},
                      {0}},
        StructureCase{"MacHeaderLastNoLineFeed",
                      "[TSLINST2]\n[TSLINST2/mac10.5]\nA=1\n[TSLINST2/mac10.6]",
                      true,
                      {{10, 5, 0, 0}},
                      {1}},
        StructureCase{"MacHeaderLastWithLineFeed",
                      "[TSLINST2]\n[TSLINST2/mac10.5]\nA=1\n[TSLINST2/mac10.6]\n",
                      true,
                      {{10, 6, 0, 0}, {10, 5, 0, 0}},
                      {0, 1}},
        StructureCase{"MacHeaderAfterSkippedNoLineFeed",
                      "[TSLINST2]\n[Other]\nA=1\n[TSLINST2/mac10.6]", true, {},
                      {}},
        StructureCase{"MacHeaderAfterPlainLineNoLineFeed",
                      "[TSLINST2]\nfree text\n[TSLINST2/mac10.6]", true, {}, {}},
        StructureCase{"LineAfterSectionExaminedOnce",
                      "[TSLINST2]\n[TSLINST2/mac10.6]", true,
                      {{10, 6, 0, 0}},
                      {0}},
        StructureCase{"LineAfterSectionIsKeyValue", "[TSLINST2]\nA=1", true, {},
                      {}},
        StructureCase{"SecondSectionHeaderSkipped",
                      "[TSLINST2]\n[TSLINST2/mac10.5]\nA=1\n[TSLINST2]\nB=2\n"
                      "[TSLINST2/mac10.6]\nC=3\n",
                      true,
                      {{10, 6, 0, 0}, {10, 5, 0, 0}},
                      {1, 1}},
        StructureCase{"HeaderWithoutCloseSkipped",
                      "[TSLINST2]\n[TSLINST2/mac10.6\nA=1\n", true, {}, {}},
        StructureCase{"OtherPlatformsSkipped",
                      "[TSLINST2]\n[TSLINST2/win10.6]\nA=1\n[TSLINST2/linux]\n"
                      "B=2\n[TSLINST2/mac10.4]\nC=3\nD=4\n",
                      true,
                      {{10, 4, 0, 0}},
                      {2}},
        StructureCase{"SortedHighestFirst",
                      "[TSLINST2]\n[TSLINST2/mac10.4]\n[TSLINST2/mac10.10]\n"
                      "[TSLINST2/mac9.9.9.9]\n[TSLINST2/mac10.6.1]\n",
                      true,
                      {{10, 10, 0, 0}, {10, 6, 1, 0}, {10, 4, 0, 0},
                       {9, 9, 9, 9}},
                      {0, 0, 0, 0}},
        StructureCase{"BlankOnlyLinesIgnored",
                      "[TSLINST2]\n \t\n[TSLINST2/mac10.6]\n  \n\t\r\nA=1\n",
                      true,
                      {{10, 6, 0, 0}},
                      {1}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------

struct VersionCase {
  const char* name;
  std::string text;
  Version expected;
};

class XpdParseVersionTest : public ::testing::TestWithParam<VersionCase> {};

TEST_P(XpdParseVersionTest, Converts) {
  // Up to four dot-separated parts are read and missing parts are 0. Within a part, leading blanks
  // and one sign are allowed and digits are read up to the first non-digit. An empty or unreadable
  // first part makes the whole version zero, while a later empty part is just 0. Each part is
  // clamped to the int32 range on its own, so a huge part does not disturb the next.
  EXPECT_EQ(CXpdReader::ParseVersion(GetParam().text), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, XpdParseVersionTest,
    ::testing::Values(
        VersionCase{"Four", "1.2.3.4", {1, 2, 3, 4}},
        VersionCase{"Five", "1.2.3.4.5", {1, 2, 3, 4}},
        VersionCase{"One", "10", {10, 0, 0, 0}},
        VersionCase{"EmptyPiece", "10..6", {10, 0, 6, 0}},
        VersionCase{"LeadingDot", ".5", {0, 0, 0, 0}},
        VersionCase{"LeadingDotMany", ".5.6.7", {0, 0, 0, 0}},
        VersionCase{"Empty", "", {0, 0, 0, 0}},
        VersionCase{"Letters", "a.b", {0, 0, 0, 0}},
        VersionCase{"DigitsThenLetters", "10b4.7rc1", {10, 7, 0, 0}},
        VersionCase{"LeadingBlanks", " 10.\t6", {10, 6, 0, 0}},
        VersionCase{"Signs", "-1.+2.-0.+", {-1, 2, 0, 0}},
        VersionCase{"DoubleSign", "--1.+-2", {0, 0, 0, 0}},
        VersionCase{"SignThenBlank", "- 1", {0, 0, 0, 0}},
        VersionCase{"NoHex", "0x10", {0, 0, 0, 0}},
        VersionCase{"Int32Edges", "2147483647.-2147483648", {kMax, kMin, 0, 0}},
        VersionCase{"JustOver", "2147483648.-2147483649", {kMax, kMin, 0, 0}},
        VersionCase{"Huge",
                    "99999999999999999999999999999.-99999999999999999999999",
                    {kMax, kMin, 0, 0}},
        VersionCase{"HugeThenNext", "18446744073709551617.3", {kMax, 3, 0, 0}},
        VersionCase{"LeadingZeros", "0000000000000000000000007.08", {7, 8, 0, 0}},
        VersionCase{"TrailingDot", "10.", {10, 0, 0, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(XpdReaderTest, ParseVersionVeryLongDigitRun) {
  // A million-digit part must clamp like a short one, in either sign, without failing.
  EXPECT_EQ(CXpdReader::ParseVersion(std::string(1'000'000, '9') + ".2"),
            (Version{kMax, 2, 0, 0}));
  EXPECT_EQ(CXpdReader::ParseVersion("-" + std::string(1'000'000, '9')),
            (Version{kMin, 0, 0, 0}));
}

// ---------------------------------------------------------------------------

struct EvaluateCase {
  const char* name;
  // Appended after the 10.6 header, so the file holds only this entry.
  std::string entry;  // key/value lines of the single 10.6 entry
  std::string os;
  std::string protocol;
  Version installed;
  // 0 offers the update and 2 declines it, with `out` set to the entry; 1 is no suitable entry,
  // with `out` null.
  int expected;
};

class XpdEvaluateTest : public ::testing::TestWithParam<EvaluateCase> {};

TEST_P(XpdEvaluateTest, Decides) {
  const EvaluateCase& c = GetParam();
  CXpdReader reader;
  ASSERT_TRUE(ParseText(reader, "[TSLINST2]\n[TSLINST2/mac10.6]\n" + c.entry));
  auto out = std::make_shared<XpdUpdaterInfo>();
  EXPECT_EQ(reader.Evaluate(c.os, c.protocol, c.installed, out), c.expected);
  if (c.expected == CXpdReader::kNoSuitableEntry) {
    EXPECT_EQ(out, nullptr);
  } else {
    ASSERT_NE(out, nullptr);
    // The entry returned is the reader's own shared object, not a copy.
    EXPECT_EQ(out, reader.Entries().front());
  }
}

const std::string kEntry =
    "C2_URI=http://h/a.dmg\nC2_ProtocolVersion=5\nC2_ProductVersionMin=1.9\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, XpdEvaluateTest,
    ::testing::Values(
        EvaluateCase{"NoEntryForOs", kEntry, "10.5", "5", {1, 0, 0, 0}, 1},
        EvaluateCase{"EmptyProtocolOffers", kEntry, "10.6", "", {9, 0, 0, 0},
                     0},
        EvaluateCase{"InstalledOlder", kEntry, "10.6", "5", {1, 8, 9, 9}, 0},
        EvaluateCase{"InstalledEqual", kEntry, "10.6", "5", {1, 9, 0, 0}, 2},
        EvaluateCase{"InstalledNumericallyHigher", kEntry, "10.6", "5",
                     {1, 10, 0, 0}, 2},
        EvaluateCase{"EntryNeedsNewerDevice", kEntry, "10.6", "4",
                     {1, 0, 0, 0}, 2},
        EvaluateCase{"DeviceNewer", kEntry, "10.6", "6", {1, 0, 0, 0}, 0},
        EvaluateCase{"ProtocolComparedAsText",
                     "C2_ProtocolVersion=9\nC2_ProductVersionMin=2\n", "10.6",
                     "10", {1, 0, 0, 0}, 2},
        EvaluateCase{"ProtocolPrefixSortsFirst",
                     "C2_ProtocolVersion=1\nC2_ProductVersionMin=2\n", "10.6",
                     "10", {1, 0, 0, 0}, 0},
        EvaluateCase{"MissingProtocolIsLowest", "C2_ProductVersionMin=2\n",
                     "10.6", "0", {1, 0, 0, 0}, 0},
        EvaluateCase{"MissingMinimumNeverOffers", "C2_ProtocolVersion=1\n",
                     "10.6", "1", {0, 0, 0, 0}, 2},
        EvaluateCase{"NegativeInstalledBelowZeroMinimum",
                     "C2_ProtocolVersion=1\n", "10.6", "1", {-1, 0, 0, 0}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(XpdReaderTest, EntryOutlivesReader) {
  std::shared_ptr<XpdUpdaterInfo> out;
  {
    std::string text = "[TSLINST2]\n[TSLINST2/mac10.6]\nC2_URI=kept\n";
    CXpdReader reader;
    ASSERT_TRUE(ParseText(reader, text));
    ASSERT_EQ(reader.Evaluate("10.6", "", {0, 0, 0, 0}, out), 0);
    // Overwritten while the reader still exists, so the entry's values must be copies, not views
    // of the input bytes.
    text.assign(text.size(), 'x');  // the reader must not refer to the bytes
  }
  ASSERT_NE(out, nullptr);
  // After the reader is gone, `out` is the only owner left.
  EXPECT_EQ(out.use_count(), 1);
  EXPECT_EQ(CXpdReader::GetValue(*out, "C2_URI"), "kept");
  EXPECT_EQ((out->version), (Version{10, 6, 0, 0}));
}

// ---------------------------------------------------------------------------
// Malformed input: every case must end in a defined result.

TEST(XpdReaderTest, EmbeddedNulIsOrdinaryByte) {
  using namespace std::string_literals;
  // NUL bytes stay inside values and keys like any other byte.
  const std::string text =
      "[TSLINST2]\n[TSLINST2/mac10.6]\nC2_URI=a\0b\nK\0=v\n"s;
  CXpdReader reader;
  ASSERT_TRUE(ParseText(reader, text));
  std::shared_ptr<XpdUpdaterInfo> out;
  ASSERT_TRUE(reader.SelectUpdater("10.6", out));
  EXPECT_EQ(CXpdReader::GetValue(*out, "C2_URI"), "a\0b"s);
  EXPECT_EQ(CXpdReader::GetValue(*out, "K\0"s), "v");

  // A NUL makes the section line differ from "[TSLINST2]".
  CXpdReader before;
  // A NUL before or after the section text stops the line from being the section line.
  EXPECT_FALSE(ParseText(before, "\0[TSLINST2]\n"s));
  CXpdReader after;
  EXPECT_FALSE(ParseText(after, "[TSLINST2]\0\n"s));
}

TEST(XpdReaderTest, NullBytesPointer) {
  CXpdReader reader;
  // A null pointer fails even with a nonzero length and leaves no entries.
  EXPECT_FALSE(reader.Parse(nullptr, 100));
  EXPECT_TRUE(reader.Entries().empty());
}

TEST(XpdReaderTest, RandomBinaryBytes) {
  // A fixed seed keeps the 200 rounds the same on every run; lengths range from 1 to 4096 bytes.
  std::mt19937 rng(12345);
  std::uniform_int_distribution<int> byte(0, 255);
  for (int round = 0; round < 200; ++round) {
    std::string junk(1 + rng() % 4096, '\0');
    for (char& ch : junk) {
      ch = static_cast<char>(byte(rng));
    }
    CXpdReader without;
    const bool parsed = ParseText(without, junk);
    // The section line cannot appear by chance in this much random data, so
    // nothing is found; with the section in front, parsing must succeed and
    // every entry must carry only well-formed keys.
    EXPECT_FALSE(parsed) << "round " << round;
    EXPECT_TRUE(without.Entries().empty());

    CXpdReader with;
    // The section line and a "mac1" header in front guarantee at least one entry, whatever the
    // junk holds.
    ASSERT_TRUE(ParseText(with, "[TSLINST2]\n[TSLINST2/mac1]\n" + junk))
        << "round " << round;
    ASSERT_FALSE(with.Entries().empty());
    for (const auto& entry : with.Entries()) {
      // What every stored pair must satisfy: a non-empty key with no '=' or line feed, and a
      // non-empty value with no line feed or '#' and no trailing blank or CR.
      for (const auto& [key, value] : entry->values) {
        EXPECT_FALSE(key.empty());
        ASSERT_FALSE(value.empty());
        EXPECT_EQ(key.find('='), std::string::npos);
        EXPECT_EQ(key.find('\n'), std::string::npos);
        EXPECT_EQ(std::string(" \t\r").find(value.back()), std::string::npos);
        EXPECT_EQ(value.find('\n'), std::string::npos);
        EXPECT_EQ(value.find('#'), std::string::npos);
      }
    }
    std::shared_ptr<XpdUpdaterInfo> out;
    // "99" is above the "mac1" entry, so an entry always suits and only 0 or 2 may come back,
    // never 1.
    const int result = with.Evaluate("99", "1", {0, 0, 0, 0}, out);
    EXPECT_TRUE(result == 0 || result == 2) << result;
  }
}

TEST(XpdReaderTest, TenMegabytesOnOneLine) {
  const size_t size = 10u * 1024 * 1024;
  std::string text = "[TSLINST2]\n[TSLINST2/mac10.6]\nC2_URI=";
  // Ten MiB on a single line with no line feed must be kept whole as the value.
  text.append(size, 'x');  // no final line feed
  CXpdReader reader;
  ASSERT_TRUE(ParseText(reader, text));
  std::shared_ptr<XpdUpdaterInfo> out;
  ASSERT_TRUE(reader.SelectUpdater("10.6", out));
  EXPECT_EQ(CXpdReader::GetValue(*out, "C2_URI").size(), size);

  CXpdReader junkOnly;
  // Ten MiB of '[' with no section line must simply fail.
  EXPECT_FALSE(ParseText(junkOnly, std::string(size, '[')));
}

TEST(XpdReaderTest, TenMegabytesOfShortLines) {
  std::string text = "[TSLINST2]\n[TSLINST2/mac10.6]\n";
  const size_t lines = 2'000'000;
  // Five bytes per line is an upper bound, since the lines are 4 or 2 bytes long.
  text.reserve(text.size() + lines * 5);
  for (size_t i = 0; i < lines; ++i) {
    // Alternating "a=b" lines and CRLF-only blank lines; the repeated key leaves one pair.
    text += (i % 2 == 0) ? "a=b\n" : "\r\n";
  }
  text += "[TSLINST2/win]\n";
  for (size_t i = 0; i < lines; ++i) {
    text += "c=d\n";
  }
  // The trailing line falls in the win section, so like every "c=d" line it adds nothing, and the
  // one entry keeps only a=b.
  text += "z=1";  // no final line feed, inside the skipped section
  CXpdReader reader;
  ASSERT_TRUE(ParseText(reader, text));
  ASSERT_EQ(reader.Entries().size(), 1u);
  EXPECT_EQ(reader.Entries()[0]->values,
            (std::map<std::string, std::string>{{"a", "b"}}));
}

TEST(XpdReaderTest, TenMegabytesOfJunkBeforeSection) {
  std::mt19937 rng(777);
  std::string text(10u * 1024 * 1024, '\0');
  for (char& ch : text) {
    // Mostly line feeds and brackets to stress the line loop.
    const unsigned r = rng() % 8;
    // About one byte in eight is a line feed and one in eight a '[', so the junk holds many short
    // lines and bracket starts.
    ch = r == 0 ? '\n' : r == 1 ? '[' : static_cast<char>(rng() & 0xFF);
  }
  // The line feed in front puts the section at the start of a line; "2" selects the mac2.0 entry.
  text += "\n[TSLINST2]\n[TSLINST2/mac2.0]\nC2_URI=u";
  CXpdReader reader;
  ASSERT_TRUE(ParseText(reader, text));
  std::shared_ptr<XpdUpdaterInfo> out;
  ASSERT_TRUE(reader.SelectUpdater("2", out));
  EXPECT_EQ(CXpdReader::GetValue(*out, "C2_URI"), "u");
}

}  // namespace
