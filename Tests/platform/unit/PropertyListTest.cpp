/*
 * Tests the property-list readers. parsePlistStrings and readPlistStrings take XML or binary bytes
 * or a file, accept only a dictionary root and give its top-level string entries; they refuse
 * anything else, and anything past kMaxPropertyFileBytes. readStringsTable is held to the same
 * size cap. checkPlistCaps screens raw bytes for nesting past kMaxPlistDepth, too many values and
 * malformed structure. parsePlistCapped must reach the same verdict, reports Malformed for what
 * libplist cannot read, and otherwise returns libplist's tree. Binary inputs are hand-built by
 * binaryPlistOf to get shared and cyclic references, corrupt trailers and overrunning counts.
 */
#include <gtest/gtest.h>
#include <plist/plist.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "TempDir.h"
#include "platform/PropertyList.h"

namespace platform {
namespace {

using Table = std::map<std::string, std::string, std::less<>>;

// Wraps a body in the XML declaration and a plist element; for example, "<dict/>" becomes a
// complete file holding one empty dictionary.
std::string xmlPlist(std::string_view body) {
  return std::string(R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0">
)") + std::string(body) + "\n</plist>\n";
}

// Only the two string values come back. The integer, the boolean, the nested dictionary and the
// array are left out, and the character reference &#233; becomes the UTF-8 bytes C3 A9.
const std::string kMixedDictXml = xmlPlist(R"(<dict>
  <key>CFBundleIdentifier</key><string>jp.co.orvo.Test</string>
  <key>Name</key><string>caf&#233; &amp; more</string>
  <key>Count</key><integer>3</integer>
  <key>Flag</key><true/>
  <key>Nested</key><dict><key>Inner</key><string>x</string></dict>
  <key>List</key><array><string>y</string></array>
</dict>)");

// A binary plist made by the library's own writer.
std::string binaryPlist(plist_t root) {
  // Takes ownership of root: the tree and the written buffer are both freed before returning, so
  // each caller passes a fresh tree.
  char* bytes = nullptr;
  uint32_t length = 0;
  plist_to_bin(root, &bytes, &length);
  std::string out(bytes, length);
  plist_to_bin_free(bytes);
  plist_free(root);
  return out;
}

std::string binaryDict() {
  plist_t dict = plist_new_dict();
  plist_dict_set_item(dict, "CFBundleIdentifier", plist_new_string("jp.co.orvo.Binary"));
  plist_dict_set_item(dict, "Japanese", plist_new_string("\xE6\x97\xA5\xE6\x9C\xAC"));
  // An unsigned integer, so it is missing from the string table.
  plist_dict_set_item(dict, "Number", plist_new_uint(42));
  return binaryPlist(dict);
}

// Every kind of value the library's writer puts in a binary plist.
std::string binaryEveryKind() {
  plist_t dict = plist_new_dict();
  plist_dict_set_item(dict, "string", plist_new_string("ascii"));
  plist_dict_set_item(dict, "unicode", plist_new_string("\xE6\x97\xA5\xE6\x9C\xAC"));
  plist_dict_set_item(dict, "integer", plist_new_uint(1u << 20));
  plist_dict_set_item(dict, "real", plist_new_real(2.5));
  plist_dict_set_item(dict, "date", plist_new_date(1000, 0));
  plist_dict_set_item(dict, "data", plist_new_data("\0\1\2", 3));
  plist_dict_set_item(dict, "true", plist_new_bool(1));
  plist_dict_set_item(dict, "false", plist_new_bool(0));
  plist_dict_set_item(dict, "uid", plist_new_uid(7));
  plist_t list = plist_new_array();
  plist_array_append_item(list, plist_new_dict());
  // 300 bytes is too long for the length to fit beside the marker, so this exercises the longer
  // length form.
  plist_array_append_item(list, plist_new_string(std::string(300, 'x').c_str()));
  plist_dict_set_item(dict, "array", list);
  return binaryPlist(dict);
}

TEST(PlistStrings, XmlDictionaryGivesItsTopLevelStringsOnly) {
  EXPECT_EQ(parsePlistStrings(kMixedDictXml),
            (Table{{"CFBundleIdentifier", "jp.co.orvo.Test"}, {"Name", "caf\xC3\xA9 & more"}}));
}

TEST(PlistStrings, BinaryDictionary) {
  EXPECT_EQ(parsePlistStrings(binaryDict()),
            (Table{{"CFBundleIdentifier", "jp.co.orvo.Binary"}, {"Japanese", "\xE6\x97\xA5\xE6\x9C\xAC"}}));
}

TEST(PlistStrings, EmptyDictionaryIsADictionary) {
  EXPECT_EQ(parsePlistStrings(xmlPlist("<dict/>")), Table{});
}

struct Refused {
  const char* name;
  std::string bytes;
};
// The name is what operator<< prints and what the instantiation below uses as the test's name.
std::ostream& operator<<(std::ostream& os, const Refused& r) { return os << r.name; }

class PlistRefused : public testing::TestWithParam<Refused> {};

// Each refused input must give nullopt, not an empty table.
TEST_P(PlistRefused, GivesNothing) { EXPECT_EQ(parsePlistStrings(GetParam().bytes), std::nullopt); }

// Refused inputs are roots that are not dictionaries, text that is no plist, and cut-short files.
// The first 20 bytes of binaryDict lose its 32-byte trailer.
INSTANTIATE_TEST_SUITE_P(
    All, PlistRefused,
    testing::Values(Refused{"Empty", ""}, Refused{"NotAPlist", "hello world"},
                    Refused{"XmlArrayRoot", xmlPlist("<array><string>a</string></array>")},
                    Refused{"XmlStringRoot", xmlPlist("<string>a</string>")},
                    Refused{"TruncatedXml", kMixedDictXml.substr(0, kMixedDictXml.size() / 2)},
                    Refused{"BinaryArrayRoot", binaryPlist(plist_new_array())},
                    Refused{"BinaryStringRoot", binaryPlist(plist_new_string("a"))},
                    Refused{"TruncatedBinary", binaryDict().substr(0, 20)}),
    [](const testing::TestParamInfo<Refused>& info) { return std::string(info.param.name); });

TEST(PlistStrings, ReadsFilesOfBothForms) {
  TempDir dir;
  EXPECT_EQ(readPlistStrings(dir.writeFile("x.plist", kMixedDictXml)),
            (Table{{"CFBundleIdentifier", "jp.co.orvo.Test"}, {"Name", "caf\xC3\xA9 & more"}}));
  // writeFile returns the path it wrote, so one call both creates the file and names it for the
  // reader.
  EXPECT_EQ(readPlistStrings(dir.writeFile("b.plist", binaryDict()))->at("CFBundleIdentifier"), "jp.co.orvo.Binary");
}

TEST(PlistStrings, UnreadablePathsGiveNothing) {
  TempDir dir;
  EXPECT_EQ(readPlistStrings(dir / "missing.plist"), std::nullopt);
  // A folder named like a plist must read as nothing, not as an empty dictionary.
  EXPECT_EQ(readPlistStrings(dir.makeDir("folder.plist")), std::nullopt);
  EXPECT_EQ(readStringsTable(dir / "missing.strings"), std::nullopt);
}

// Just over the cap is refused, the same content just under it is read.
TEST(PlistStrings, SizeCap) {
  TempDir dir;
  const std::string head = xmlPlist("<dict><key>k</key><string>v</string></dict>");
  // Blanks after </plist> pad under to exactly kMaxPropertyFileBytes; over is one byte more, so a
  // file at the cap is still read.
  std::string under = head + std::string(kMaxPropertyFileBytes - head.size(), ' ');
  std::string over = under + " ";
  ASSERT_EQ(under.size(), kMaxPropertyFileBytes);
  EXPECT_EQ(parsePlistStrings(under), (Table{{"k", "v"}}));
  EXPECT_EQ(parsePlistStrings(over), std::nullopt);
  EXPECT_EQ(readPlistStrings(dir.writeFile("under.plist", under)), (Table{{"k", "v"}}));
  EXPECT_EQ(readPlistStrings(dir.writeFile("over.plist", over)), std::nullopt);

  std::string table = R"("k" = "v";)";
  // tableOver is kMaxPropertyFileBytes + 1 bytes long, the same one-byte margin applied to strings
  // tables.
  std::string tableOver = table + std::string(kMaxPropertyFileBytes + 1 - table.size(), ' ');
  EXPECT_EQ(readStringsTable(dir.writeFile("t.strings", table)), (Table{{"k", "v"}}));
  EXPECT_EQ(readStringsTable(dir.writeFile("over.strings", tableOver)), std::nullopt);
}

// ---- The capped parser ----

std::string repeat(std::string_view part, std::size_t times) {
  std::string out;
  // Reserving part.size() * times first spares the very deep inputs repeated reallocation.
  out.reserve(part.size() * times);
  for (std::size_t k = 0; k < times; ++k) out += part;
  return out;
}

// Arrays nested `depth` deep (the root counting), the innermost empty.
std::string nestedArrays(std::size_t depth) {
  // For example, depth 3 gives <array><array><array/></array></array>. depth must be at least 1.
  return xmlPlist(repeat("<array>", depth - 1) + "<array/>" + repeat("</array>", depth - 1));
}

// Dictionaries nested `depth` deep, each the value of the key "k".
std::string nestedDicts(std::size_t depth) {
  // Depth 2 gives <dict><key>k</key><dict/></dict>, so walking down the key k meets depth
  // dictionaries.
  return xmlPlist(repeat("<dict><key>k</key>", depth - 1) + "<dict/>" + repeat("</dict>", depth - 1));
}

// One object of a hand-made binary plist: a container (0xA0 array, 0xD0
// dictionary, with its keys' references before its values') or a leaf
// given as its whole encoding.
struct BinObject {
  // Zero marks a leaf, which is copied verbatim. 0xA0 and 0xD0 mark containers, and binaryPlistOf
  // adds their count to the marker.
  unsigned char marker = 0;
  std::vector<std::uint64_t> refs;
  std::string leaf;
};

BinObject binArray(std::vector<std::uint64_t> refs) { return {0xA0, std::move(refs), {}}; }
BinObject binDict(std::vector<std::uint64_t> refs) { return {0xD0, std::move(refs), {}}; }
BinObject binString(std::string_view ascii) {
  // The length goes into the marker's low four bits, so only strings under 15 bytes come out as
  // intended.
  return {0, {}, std::string(1, static_cast<char>(0x50 | ascii.size())) + std::string(ascii)};
}

void appendBigEndian(std::string& out, std::uint64_t value, std::size_t width) {
  // Writes the most significant byte first; for example, 0x1234 at width 4 appends 00 00 12 34.
  for (std::size_t k = width; k-- > 0;) out += static_cast<char>((value >> (8 * k)) & 0xFF);
}

// The objects as a binary plist, the first the root; references are as
// wide as their number needs, offsets four bytes.
std::string binaryPlistOf(const std::vector<BinObject>& objects) {
  // Two-byte references reach object 65535, so binaryChain(100000) needs four-byte references.
  const std::size_t refSize = objects.size() > 0xFFFF ? 4 : 2;
  std::string out = "bplist00";
  std::vector<std::uint64_t> offsets;
  for (const auto& object : objects) {
    // The header is 8 bytes long, so the first object always sits at offset 8.
    offsets.push_back(out.size());
    if (object.marker == 0) {
      out += object.leaf;
      continue;
    }
    // A dictionary's refs hold its keys and then its values, so its count is half their number.
    std::uint64_t count = object.marker == 0xD0 ? object.refs.size() / 2 : object.refs.size();
    // Counts below 15 go into the marker's low bits, for example 0xD3 for three pairs. Larger ones
    // set those bits to 0x0F and follow with 0x11 and a two-byte count: 20 elements give AF 11 00
    // 14.
    if (count < 15) {
      out += static_cast<char>(object.marker | count);
    } else {
      out += static_cast<char>(object.marker | 0x0F);
      out += static_cast<char>(0x11);
      appendBigEndian(out, count, 2);
    }
    for (auto ref : object.refs) appendBigEndian(out, ref, refSize);
  }
  std::uint64_t table = out.size();
  for (auto offset : offsets) appendBigEndian(out, offset, 4);
  // The 32-byte trailer holds six unused zero bytes, the offset size 4 and the reference size.
  // Then come the object count, the root index 0 and the table's position, each as an 8-byte
  // big-endian number. Counted from the file's end these sit at 26, 25, 24, 16 and 8.
  out += std::string(6, '\0');
  out += static_cast<char>(4);
  out += static_cast<char>(refSize);
  appendBigEndian(out, objects.size(), 8);
  appendBigEndian(out, 0, 8);
  appendBigEndian(out, table, 8);
  return out;
}

// Arrays nested `depth` deep, each holding the next; the last is empty.
std::string binaryChain(std::size_t depth) {
  std::vector<BinObject> objects;
  // Object k refers to k + 1, so object 0 is the root and depth arrays nest one inside the next.
  for (std::size_t k = 0; k + 1 < depth; ++k) objects.push_back(binArray({k + 1}));
  objects.push_back(binArray({}));
  return binaryPlistOf(objects);
}

// `levels` arrays, each referring to the next twice, then `leaf`: a small
// file whose tree holds 2^(levels + 1) - 1 values.
std::string binaryDoubling(std::size_t levels, BinObject leaf = binString("x")) {
  std::vector<BinObject> objects;
  // Both references name the same object, so the file grows by one object per level while the tree
  // it stands for doubles.
  for (std::size_t k = 0; k < levels; ++k) objects.push_back(binArray({k + 1, k + 1}));
  objects.push_back(std::move(leaf));
  return binaryPlistOf(objects);
}
const BinObject kBinTrue{0, {}, "\x09"};

// A well-formed binary dictionary {"k": "v"} as `edit` leaves it.
template <typename Edit>
std::string binaryEdited(Edit edit) {
  // The file is 61 bytes: the 8-byte header, the dictionary's 5 bytes at 8, two 2-byte strings at
  // 13 and 15, the 12-byte offset table at 17 and the 32-byte trailer. The table therefore starts
  // at 61 - 32 - 12 = 17.
  std::string bytes = binaryPlistOf({binDict({1, 2}), binString("k"), binString("v")});
  edit(bytes);
  return bytes;
}

void setBigEndian(std::string& bytes, std::size_t at, std::uint64_t value, std::size_t width) {
  std::string encoded;
  appendBigEndian(encoded, value, width);
  // Overwrites width bytes starting at at, leaving the size of bytes unchanged.
  bytes.replace(at, width, encoded);
}

// Trailer fields, counted from the end of the file.
constexpr std::size_t kOffsetSizeAt = 26, kRefSizeAt = 25, kCountAt = 24, kRootAt = 16, kTableAt = 8;
// The binary dictionary's offset table: three 4-byte offsets.
std::size_t offsetTableOf(const std::string& bytes) { return bytes.size() - 32 - 12; }

struct CappedCase {
  const char* name;
  std::string bytes;
  std::optional<PlistProblem> problem;  // nothing: parsed
};
std::ostream& operator<<(std::ostream& os, const CappedCase& c) { return os << c.name; }

class PlistCapped : public testing::TestWithParam<CappedCase> {};

TEST_P(PlistCapped, RefusesWhatIsBeyondTheCapsAndParsesTheRest) {
  const auto& c = GetParam();
  // The checks are judged on their own too: libplist refusing something
  // as well must not hide a check that let it through.
  EXPECT_EQ(checkPlistCaps(c.bytes), c.problem);
  // -1 is no PlistProblem value, so the check at the end shows whether parsePlistCapped left
  // problem untouched on success.
  PlistProblem problem = static_cast<PlistProblem>(-1);
  auto root = parsePlistCapped(c.bytes, &problem);
  if (c.problem) {
    EXPECT_FALSE(root.has_value());
    EXPECT_EQ(problem, *c.problem);
  } else {
    ASSERT_TRUE(root.has_value());
    EXPECT_NE(root->get(), nullptr);
    EXPECT_EQ(problem, static_cast<PlistProblem>(-1));
  }
}

// The deepest nesting, root included, that must still parse.
const std::size_t kCap = kMaxPlistDepth;
const std::string kDict = "<dict><key>k</key><string>v</string></dict>";

// Depth counts the root, so nestedArrays(kCap) passes and kCap + 1 is TooDeep. Closing tags hidden
// in comments, CDATA or instructions do not lower the count, so 1000 opens stay TooDeep. Closing
// tags of the wrong kind or in excess, an internal DTD subset, '--' in a comment, a quoted '>' in
// a tag and upper-case names are Malformed. TooManyValues holds kMaxPlistNodes values plus their
// array. The over-size input is TooLarge even though it is only blanks.
INSTANTIATE_TEST_SUITE_P(
    Xml, PlistCapped,
    testing::Values(
        CappedCase{"ArraysAtTheCap", nestedArrays(kCap), std::nullopt},
        CappedCase{"ArraysOneTooDeep", nestedArrays(kCap + 1), PlistProblem::TooDeep},
        CappedCase{"DictsAtTheCap", nestedDicts(kCap), std::nullopt},
        CappedCase{"DictsOneTooDeep", nestedDicts(kCap + 1), PlistProblem::TooDeep},
        CappedCase{"Arrays100000Deep", nestedArrays(100000), PlistProblem::TooDeep},
        CappedCase{"Dicts100000Deep", nestedDicts(100000), PlistProblem::TooDeep},
        CappedCase{"ThreeMegabytesOfOpenArrays", xmlPlist(repeat("<array>", 3 * 1024 * 1024 / 7)),
                   PlistProblem::TooDeep},
        CappedCase{"SpaceInEmptyTagStillCounts", xmlPlist(repeat("<array>", kCap) + "<array />"),
                   PlistProblem::TooDeep},
        CappedCase{"ManySiblingsAreNotDepth",
                   xmlPlist("<array>" + repeat("<array><array/></array>", 5000) + "</array>"), std::nullopt},
        CappedCase{"CommentsAndCdataAtTheCap",
                   xmlPlist("<!-- a comment --><?pi x?>" +
                            repeat("<array><!-- <array> --><string><![CDATA[<dict>]]></string>", kCap) +
                            repeat("</array>", kCap)),
                   std::nullopt},
        CappedCase{"ClosingTagsInComments", xmlPlist(repeat("<array><!-- </array> -->", 1000)), PlistProblem::TooDeep},
        CappedCase{"ClosingTagsInCdata", xmlPlist(repeat("<array><string><![CDATA[</array>]]></string>", 1000)),
                   PlistProblem::TooDeep},
        CappedCase{"ClosingTagsInInstructions", xmlPlist(repeat("<array><?x </array> ?>", 1000)),
                   PlistProblem::TooDeep},
        CappedCase{"ClosingTagsOfTheOtherKind", xmlPlist(repeat("<array></dict>", 1000)), PlistProblem::Malformed},
        CappedCase{"MoreClosingTagsThanOpening", xmlPlist("<array></array></array>" + repeat("<array>", 1000)),
                   PlistProblem::Malformed},
        CappedCase{"ClosingTagWithMore", xmlPlist(repeat("<array></array x>", 1000)), PlistProblem::Malformed},
        CappedCase{"CommentEndingAtOnceForSome", xmlPlist("<array><!--> </array> -->" + repeat("<array>", 1000)),
                   PlistProblem::Malformed},
        CappedCase{"DoubleDashInComment", xmlPlist("<!-- -- </array> -->" + kDict), PlistProblem::Malformed},
        CappedCase{"UnterminatedComment", xmlPlist("<!-- " + kDict), PlistProblem::Malformed},
        CappedCase{"UnterminatedCdata", xmlPlist("<array><string><![CDATA[x</string></array>"),
                   PlistProblem::Malformed},
        CappedCase{"EmptyInstruction", xmlPlist("<?>" + repeat("<array>", 1000) + "?>"), PlistProblem::Malformed},
        CappedCase{"InternalDtdSubset", "<!DOCTYPE plist [ <!ENTITY e '</array>'> ]>" + xmlPlist(kDict),
                   PlistProblem::Malformed},
        CappedCase{"QuotedGreaterThanInDoctype", "<!DOCTYPE plist \"a>b\">" + xmlPlist(kDict), PlistProblem::Malformed},
        CappedCase{"PlainDoctype",
                   "<!DOCTYPE plist PUBLIC \"-//Orvo//DTD PLIST 1.0//EN\" \"plist.dtd\">" + xmlPlist(kDict),
                   std::nullopt},
        CappedCase{"OtherDeclaration", xmlPlist("<!ELEMENT x ANY>" + kDict), PlistProblem::Malformed},
        CappedCase{"QuotedGreaterThanInTag", xmlPlist(repeat("<array a=\"></array>\">", 1000)),
                   PlistProblem::Malformed},
        CappedCase{"LessThanInsideTag", xmlPlist("<array <array>></array>"), PlistProblem::Malformed},
        CappedCase{"NameEndingInAnOddByte", xmlPlist(repeat("<array\f>", 1000)), PlistProblem::TooDeep},
        CappedCase{"TagWithoutAName", xmlPlist("<array>< array></array>"), PlistProblem::Malformed},
        CappedCase{"UpperCaseContainer", xmlPlist(repeat("<ARRAY>", 1000)), PlistProblem::Malformed},
        CappedCase{"TooManyValues", xmlPlist("<array>" + repeat("<true/>", kMaxPlistNodes) + "</array>"),
                   PlistProblem::TooLarge},
        CappedCase{"OverTheSizeCap", std::string(kMaxPropertyFileBytes + 1, ' '), PlistProblem::TooLarge},
        CappedCase{"Empty", "", PlistProblem::Malformed},
        CappedCase{"NulByte", xmlPlist(kDict) + std::string(1, '\0'), PlistProblem::Malformed},
        CappedCase{"Utf16Text", std::string("<\0p\0l\0i\0s\0t\0>\0", 14), PlistProblem::Malformed},
        CappedCase{"JsonText", "[[[[1]]]]", PlistProblem::Malformed}),
    [](const testing::TestParamInfo<CappedCase>& info) { return std::string(info.param.name); });

// A reference back to an ancestor, as in ArrayHoldingItself, is TooDeep because following it never
// ends. binaryDoubling(40) stands for 2^41 - 1 values and is TooLarge. Marker 0xDE claims 14
// pairs, 56 bytes of references from offset 9, past the table at 17. 0xD4 needs 16 bytes, up to
// 25. 0x54 makes the key a 4-byte string that reaches 17. CountOverflowingTheReferences claims
// 2^62 pairs, 2^64 bytes of two-byte references.
INSTANTIATE_TEST_SUITE_P(
    Binary, PlistCapped,
    testing::Values(
        CappedCase{"ChainAtTheCap", binaryChain(kCap), std::nullopt},
        CappedCase{"ChainOneTooDeep", binaryChain(kCap + 1), PlistProblem::TooDeep},
        CappedCase{"Chain100000Deep", binaryChain(100000), PlistProblem::TooDeep},
        CappedCase{"ArrayHoldingItself", binaryPlistOf({binArray({0})}), PlistProblem::TooDeep},
        CappedCase{"TwoArraysHoldingEachOther", binaryPlistOf({binArray({1}), binArray({0})}), PlistProblem::TooDeep},
        CappedCase{"DictionaryHoldingItself", binaryPlistOf({binDict({1, 0}), binString("k")}), PlistProblem::TooDeep},
        CappedCase{"SharedObjectsWithinTheCaps", binaryDoubling(10), std::nullopt},
        CappedCase{"SharedObjectsExpandingPastTheCaps", binaryDoubling(40), PlistProblem::TooLarge},
        // Some 6 MB of objects once expanded, but over the cap on values.
        CappedCase{"SharedObjectsPastTheValueCap", binaryDoubling(20, kBinTrue), PlistProblem::TooLarge},
        CappedCase{"LibraryWriterOutput", binaryDict(), std::nullopt},
        CappedCase{"EveryKindOfValue", binaryEveryKind(), std::nullopt},
        CappedCase{"Wellformed", binaryEdited([](std::string&) {}), std::nullopt},
        CappedCase{"OffsetIntoTheHeader",
                   binaryEdited([](std::string& b) { setBigEndian(b, offsetTableOf(b) + 4, 0, 4); }),
                   PlistProblem::Malformed},
        CappedCase{"OffsetPastTheObjects",
                   binaryEdited([](std::string& b) { setBigEndian(b, offsetTableOf(b) + 4, b.size() - 8, 4); }),
                   PlistProblem::Malformed},
        CappedCase{"OffsetFarPastTheEnd",
                   binaryEdited([](std::string& b) { setBigEndian(b, offsetTableOf(b), 0xFFFFFFF0u, 4); }),
                   PlistProblem::Malformed},
        CappedCase{"TablePastTheEnd",
                   binaryEdited([](std::string& b) { setBigEndian(b, b.size() - kTableAt, b.size(), 8); }),
                   PlistProblem::Malformed},
        CappedCase{"TableOverflowing",
                   binaryEdited([](std::string& b) { setBigEndian(b, b.size() - kTableAt, ~std::uint64_t{0}, 8); }),
                   PlistProblem::Malformed},
        CappedCase{"MoreObjectsThanTheTableHolds",
                   binaryEdited([](std::string& b) { setBigEndian(b, b.size() - kCountAt, 4, 8); }),
                   PlistProblem::Malformed},
        CappedCase{"HugeObjectCount",
                   binaryEdited([](std::string& b) { setBigEndian(b, b.size() - kCountAt, ~std::uint64_t{0} / 2, 8); }),
                   PlistProblem::Malformed},
        CappedCase{"NoObjects", binaryEdited([](std::string& b) { setBigEndian(b, b.size() - kCountAt, 0, 8); }),
                   PlistProblem::Malformed},
        CappedCase{"RootOutOfRange", binaryEdited([](std::string& b) { setBigEndian(b, b.size() - kRootAt, 3, 8); }),
                   PlistProblem::Malformed},
        CappedCase{"ZeroOffsetSize", binaryEdited([](std::string& b) { b[b.size() - kOffsetSizeAt] = 0; }),
                   PlistProblem::Malformed},
        CappedCase{"NineByteReferences", binaryEdited([](std::string& b) { b[b.size() - kRefSizeAt] = 9; }),
                   PlistProblem::Malformed},
        CappedCase{"ReferenceOutOfRange", binaryPlistOf({binArray({7})}), PlistProblem::Malformed},
        // The dictionary at 8, its key "k" at 13, its value "v" at 15.
        CappedCase{"CountRunningIntoTheTable",
                   binaryEdited([](std::string& b) { b[8] = static_cast<char>(0xDE); }), PlistProblem::Malformed},
        CappedCase{"ReferencesRunningIntoTheTable",
                   binaryEdited([](std::string& b) { b[8] = static_cast<char>(0xD4); }), PlistProblem::Malformed},
        CappedCase{"StringRunningIntoTheTable",
                   binaryEdited([](std::string& b) { b[13] = static_cast<char>(0x54); }), PlistProblem::Malformed},
        CappedCase{"CountOverflowingTheReferences",
                   binaryPlistOf({BinObject{0, {}, std::string("\xDF\x13\x40\0\0\0\0\0\0\0", 10)}}),
                   PlistProblem::Malformed},
        CappedCase{"CountWithABadWidth",
                   binaryPlistOf({BinObject{0, {}, std::string("\x5F\x14", 2) + std::string(16, 'a')}}),
                   PlistProblem::Malformed},
        CappedCase{"SetObject", binaryPlistOf({BinObject{0, {}, "\xC0"}}), PlistProblem::Malformed},
        CappedCase{"NulInAString", binaryPlistOf({binArray({1}), binString(std::string_view("a\0b", 3))}),
                   PlistProblem::Malformed},
        CappedCase{"NulInAUtf16Key",
                   binaryPlistOf({binDict({1, 2}), BinObject{0, {}, std::string("\x62\x00\x6B\x00\x00", 5)},
                                  binString("v")}),
                   PlistProblem::Malformed},
        CappedCase{"Utf16Key",
                   binaryPlistOf({binDict({1, 2}), BinObject{0, {}, std::string("\x62\x00\x6B\x00\xE9", 5)},
                                  binString("v")}),
                   std::nullopt},
        CappedCase{"KeyThatIsNoString", binaryPlistOf({binDict({1, 2}), BinObject{0, {}, "\x10\x07"}, binString("v")}),
                   PlistProblem::Malformed},
        CappedCase{"UnknownSimpleObject", binaryPlistOf({BinObject{0, {}, "\x0C"}}), PlistProblem::Malformed},
        CappedCase{"TruncatedTrailer", binaryDict().substr(0, binaryDict().size() - 1), PlistProblem::Malformed},
        CappedCase{"HeaderOnly", "bplist00", PlistProblem::Malformed}),
    [](const testing::TestParamInfo<CappedCase>& info) { return std::string(info.param.name); });

// The trees that pass are libplist's own, whole.
TEST(PlistCapped, GivesTheParsedTree) {
  auto xml = parsePlistCapped(nestedDicts(kCap));
  ASSERT_TRUE(xml.has_value());
  plist_t node = xml->get();
  std::size_t depth = 0;
  // Walks down the key k while each node is a dictionary. Reaching kCap shows the parse kept every
  // level.
  for (; node != nullptr && plist_get_node_type(node) == PLIST_DICT; node = plist_dict_get_item(node, "k")) ++depth;
  EXPECT_EQ(depth, kCap);

  // The array refers to object 3 twice, and the tree must hold two children, so a shared object
  // appears once per reference.
  auto binary = parsePlistCapped(binaryPlistOf({binDict({1, 2}), binString("k"), binArray({3, 3}), binString("v")}));
  ASSERT_TRUE(binary.has_value());
  plist_t list = plist_dict_get_item(binary->get(), "k");
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(plist_get_node_type(list), PLIST_ARRAY);
  EXPECT_EQ(plist_array_get_size(list), 2u);
}

// Within the caps, what libplist cannot read is still refused.
TEST(PlistCapped, RefusesWhatLibplistCannotRead) {
  // The string element is never closed: the caps pass it, but libplist cannot read it.
  const std::string bytes = xmlPlist("<dict><key>k</key><string>v</dict>");
  EXPECT_EQ(checkPlistCaps(bytes), std::nullopt);
  // Starts at TooDeep, so the check below shows that the call overwrote it with Malformed.
  PlistProblem problem = PlistProblem::TooDeep;
  EXPECT_FALSE(parsePlistCapped(bytes, &problem).has_value());
  EXPECT_EQ(problem, PlistProblem::Malformed);
}

// The string reader goes through the same caps.
TEST(PlistStrings, DeepInfoPlistIsRefused) {
  EXPECT_EQ(parsePlistStrings(xmlPlist("<dict><key>a</key>" + repeat("<array>", 100000) + "</dict>")), std::nullopt);
  // A dictionary whose value is itself must be refused here too.
  EXPECT_EQ(parsePlistStrings(binaryPlistOf({binDict({1, 0}), binString("k")})), std::nullopt);
  EXPECT_EQ(parsePlistStrings(xmlPlist(kDict)), (Table{{"k", "v"}}));
}

}  // namespace
}  // namespace platform
