#include <gtest/gtest.h>
#include <plist/plist.h>

#include <cstdlib>
#include <memory>

#include "TempDir.h"
#include "platform/PropertyList.h"

namespace platform {
namespace {

using Table = std::map<std::string, std::string, std::less<>>;

std::string xmlPlist(std::string_view body) {
  return std::string(R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0">
)") + std::string(body) + "\n</plist>\n";
}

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
  plist_dict_set_item(dict, "Number", plist_new_uint(42));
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
std::ostream& operator<<(std::ostream& os, const Refused& r) { return os << r.name; }

class PlistRefused : public testing::TestWithParam<Refused> {};

TEST_P(PlistRefused, GivesNothing) { EXPECT_EQ(parsePlistStrings(GetParam().bytes), std::nullopt); }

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
  EXPECT_EQ(readPlistStrings(dir.writeFile("b.plist", binaryDict()))->at("CFBundleIdentifier"), "jp.co.orvo.Binary");
}

TEST(PlistStrings, UnreadablePathsGiveNothing) {
  TempDir dir;
  EXPECT_EQ(readPlistStrings(dir / "missing.plist"), std::nullopt);
  EXPECT_EQ(readPlistStrings(dir.makeDir("folder.plist")), std::nullopt);
  EXPECT_EQ(readStringsTable(dir / "missing.strings"), std::nullopt);
}

// Just over the cap is refused, the same content just under it is read.
TEST(PlistStrings, SizeCap) {
  TempDir dir;
  const std::string head = xmlPlist("<dict><key>k</key><string>v</string></dict>");
  std::string under = head + std::string(kMaxPropertyFileBytes - head.size(), ' ');
  std::string over = under + " ";
  ASSERT_EQ(under.size(), kMaxPropertyFileBytes);
  EXPECT_EQ(parsePlistStrings(under), (Table{{"k", "v"}}));
  EXPECT_EQ(parsePlistStrings(over), std::nullopt);
  EXPECT_EQ(readPlistStrings(dir.writeFile("under.plist", under)), (Table{{"k", "v"}}));
  EXPECT_EQ(readPlistStrings(dir.writeFile("over.plist", over)), std::nullopt);

  std::string table = R"("k" = "v";)";
  std::string tableOver = table + std::string(kMaxPropertyFileBytes + 1 - table.size(), ' ');
  EXPECT_EQ(readStringsTable(dir.writeFile("t.strings", table)), (Table{{"k", "v"}}));
  EXPECT_EQ(readStringsTable(dir.writeFile("over.strings", tableOver)), std::nullopt);
}

}  // namespace
}  // namespace platform
