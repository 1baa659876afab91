// The installer's section list (Contents/Plugins/InstallerSections.plist)
// read from bytes, and through Package::open.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <plist/plist.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Package.h"
#include "TempDir.h"
#include "platform/PropertyList.h"

namespace {

using ::testing::HasSubstr;

// Concatenates part the given number of times; reserving first avoids regrowth for the
// multi-megabyte inputs built below, where repeat("<array>", n) yields 7n bytes.
std::string repeat(std::string_view part, std::size_t times) {
  std::string out;
  out.reserve(part.size() * times);
  for (std::size_t k = 0; k < times; ++k) out += part;
  return out;
}

// Wraps dictBody in an XML plist header and root dict without checking it, so callers can build
// malformed or deeply nested lists.
std::string sectionList(std::string_view dictBody) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" + std::string(dictBody) +
         "</dict></plist>\n";
}

// Builds an XML list whose SectionOrder array holds names in order; names are inserted unescaped,
// so they must contain no markup characters.
std::string orderOf(const std::vector<std::string>& names) {
  std::string body = "<key>SectionOrder</key><array>";
  for (const auto& name : names) body += "<string>" + name + "</string>";
  return sectionList(body + "</array>");
}

// Yields S0.bundle, S1.bundle and so on up to count - 1, all distinct, for probing the
// section-count limit.
std::vector<std::string> numberedNames(std::size_t count) {
  std::vector<std::string> names;
  for (std::size_t k = 0; k < count; ++k) names.push_back("S" + std::to_string(k) + ".bundle");
  return names;
}

// Same dictionary as orderOf but written by libplist's binary serialiser, so the parser is shown
// to accept binary lists; the buffer is copied into a string before plist_to_bin_free releases it.
std::string binaryOrder(const std::vector<std::string>& names) {
  plist_t dict = plist_new_dict();
  plist_t order = plist_new_array();
  for (const auto& name : names) plist_array_append_item(order, plist_new_string(name.c_str()));
  plist_dict_set_item(dict, "SectionOrder", order);
  char* bytes = nullptr;
  uint32_t length = 0;
  plist_to_bin(dict, &bytes, &length);
  std::string out(bytes, length);
  plist_to_bin_free(bytes);
  plist_free(dict);
  return out;
}

// {"SectionOrder": ["I\0"]}, the name in UTF-16: libplist asserts when
// asked for such a string as a C string.
std::string orderWithANul() {
  std::string objects = std::string("\xD1\x01\x02", 3) + "\x5CSectionOrder" + std::string("\xA1\x03", 2) +
                        std::string("\x62\x00I\x00\x00", 5);
  std::string out = "bplist00" + objects;
  // table is the byte position where the offset table starts, taken before the offsets are
  // appended and written as the last trailer field.
  const std::size_t table = out.size();
  for (std::size_t offset : {8u, 11u, 24u, 26u}) out += static_cast<char>(offset);
  out += std::string(6, '\0') + "\x01\x01";
  // Each trailer field is emitted as eight bytes, most significant first, by shifting 56, 48, down
  // to 0.
  for (std::uint64_t field : {std::uint64_t{4}, std::uint64_t{0}, std::uint64_t{table}}) {
    for (int shift = 56; shift >= 0; shift -= 8) out += static_cast<char>((field >> shift) & 0xFF);
  }
  return out;
}

// One parse case; names is compared only when error is empty.
struct ListCase {
  const char* name;
  std::string bytes;
  std::string error;  // part of the PackageError's message; empty: read
  std::vector<std::string> names = {};
};
// Lets gtest print a case by its name in failure output.
std::ostream& operator<<(std::ostream& os, const ListCase& c) { return os << c.name; }

class SectionList : public testing::TestWithParam<ListCase> {};

// Good cases must parse to exactly the listed names. Bad cases must throw a PackageError whose
// message carries the "list.plist: " label and the expected fragment; any other exception escapes
// and fails the test.
TEST_P(SectionList, ReadsGoodListsAndRefusesTheRest) {
  const auto& c = GetParam();
  if (c.error.empty()) {
    EXPECT_EQ(installer::parseSectionOrder(c.bytes, "list.plist"), c.names);
    return;
  }
  try {
    installer::parseSectionOrder(c.bytes, "list.plist");
    ADD_FAILURE() << "no PackageError";
  } catch (const installer::PackageError& e) {
    EXPECT_THAT(e.what(), HasSubstr("list.plist: "));
    EXPECT_THAT(e.what(), HasSubstr(c.error));
  }
}

// A name exactly at the byte limit is accepted; OverlongName adds one byte.
const std::string kLongest(installer::kMaxSectionNameBytes, 'n');

// Limits are checked from both sides: AsManyNamesAsAllowed and LongestName sit on the limit, while
// TooManyNames and OverlongName are one past it. ThreeMegabytesOfNesting opens 3145728 / 7 =
// 449389 arrays, 3145723 bytes, and DeepDictionaries opens 100000 dicts; both must be refused for
// depth. TooLarge pads a valid list with kMaxPropertyFileBytes spaces, so the whole exceeds the
// size limit.
INSTANTIATE_TEST_SUITE_P(
    All, SectionList,
    testing::Values(
        ListCase{"Good", orderOf({"Introduction", "Pre.bundle", "Install", "Summary"}), "",
                 {"Introduction", "Pre.bundle", "Install", "Summary"}},
        ListCase{"GoodBinary", binaryOrder({"Install", "Post.bundle"}), "", {"Install", "Post.bundle"}},
        ListCase{"AsManyNamesAsAllowed", orderOf(numberedNames(installer::kMaxSections)), "",
                 numberedNames(installer::kMaxSections)},
        ListCase{"LongestName", orderOf({kLongest}), "", {kLongest}},
        ListCase{"ThreeMegabytesOfNesting",
                 sectionList("<key>SectionOrder</key>" + repeat("<array>", 3 * 1024 * 1024 / 7)), "nested too deeply"},
        ListCase{"DeepDictionaries", sectionList(repeat("<key>k</key><dict>", 100000)), "nested too deeply"},
        ListCase{"TooLarge", orderOf({"Install"}) + std::string(platform::kMaxPropertyFileBytes, ' '), "too large"},
        ListCase{"TooManyNames", orderOf(numberedNames(installer::kMaxSections + 1)), "more than 256 sections"},
        ListCase{"OverlongName", orderOf({kLongest + "n"}), "longer than 255 bytes"},
        ListCase{"ArrayRoot", "<plist version=\"1.0\"><array><string>Install</string></array></plist>",
                 "not a property-list dictionary"},
        ListCase{"NotAPlist", "Install", "not a property-list dictionary"},
        ListCase{"Empty", "", "not a property-list dictionary"},
        ListCase{"NoSectionOrder", sectionList("<key>Order</key><array><string>Install</string></array>"),
                 "no SectionOrder array"},
        ListCase{"SectionOrderNotAnArray", sectionList("<key>SectionOrder</key><string>Install</string>"),
                 "no SectionOrder array"},
        ListCase{"NameNotAString", sectionList("<key>SectionOrder</key><array><integer>1</integer></array>"),
                 "something other than a name"},
        ListCase{"NameWithANul", orderWithANul(), "not a property-list dictionary"}),
    [](const testing::TestParamInfo<ListCase>& info) { return std::string(info.param.name); });

// Package::open reads its list through the same parser.
TEST(SectionListInPackage, DeepListMakesTheOpenFail) {
  // The deep list must make the open fail, with the list's file name in the message.
  TempDir tmp;
  tmp.writeFile("Deep.pkg/Contents/Plugins/InstallerSections.plist",
                sectionList("<key>SectionOrder</key>" + repeat("<array>", 3 * 1024 * 1024 / 7)));
  try {
    installer::Package::open(tmp / "Deep.pkg");
    ADD_FAILURE() << "no PackageError";
  } catch (const installer::PackageError& e) {
    EXPECT_THAT(e.what(), HasSubstr("InstallerSections.plist: nested too deeply"));
  }

  // A valid list still opens: Install maps to the Install kind, and a bundle name resolves under
  // Contents/Plugins.
  tmp.writeFile("Good.pkg/Contents/Plugins/InstallerSections.plist", orderOf({"Install", "Post.bundle"}));
  auto package = installer::Package::open(tmp / "Good.pkg");
  ASSERT_EQ(package.sections().size(), 2u);
  EXPECT_EQ(package.sections()[0].kind, installer::Package::Section::Install);
  EXPECT_EQ(package.sections()[1].bundlePath, tmp / "Good.pkg/Contents/Plugins/Post.bundle");
}

}  // namespace
