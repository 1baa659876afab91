/*
 * Tests the XpPathUtil helpers on slash-separated paths: comparing paths component by component,
 * adding and cutting trailing delimiters, joining and splitting, display forms that swap ':' and
 * '/', trimming names, logical name order and where volumes are mounted. Most tests walk a table
 * of inputs and expected results, printing the input on failure. The helper s turns each result
 * into std::string so checks compare plain text. The last test replaces the platform environment
 * and must clear it again.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "XpPathUtil.h"
#include "XpPlatformServices.h"
#include "platform/Environment.h"

namespace {

// A null buffer reads as empty, so a result with no storage still compares equal to "".
std::string s(const XpStringT<char>& text) { return text.GetBuffer() != nullptr ? text.GetBuffer() : ""; }

struct RelationCase {
  const char* first;
  const char* second;
  int expected;
};

class PathRelationship : public ::testing::TestWithParam<RelationCase> {};

TEST_P(PathRelationship, ComparesWholeComponentsIgnoringAsciiCase) {
  const RelationCase& c = GetParam();
  // Equal paths have the same components in any ASCII case, with a trailing slash ignored; a
  // parent must end at a component boundary, so /a/b is unrelated to /a/bc.
  EXPECT_EQ(XpPathUtil::CheckPathRelationship(c.first, c.second), c.expected) << c.first << " vs " << c.second;
  // IsEqualPath must be true exactly for the prEqual rows.
  EXPECT_EQ(XpPathUtil::IsEqualPath(c.first, c.second), c.expected == XpPathUtil::prEqual);
}

// The last two rows show that / is a parent of any path and that an empty path counts as equal to
// /.
INSTANTIATE_TEST_SUITE_P(Cases, PathRelationship,
                         ::testing::Values(RelationCase{"/A/b", "/a/B/", XpPathUtil::prEqual},
                                           RelationCase{"/a", "/a/b", XpPathUtil::prParent},
                                           RelationCase{"/a/b", "/a", XpPathUtil::prChild},
                                           RelationCase{"/a/b", "/a/bc", XpPathUtil::prUnrelated},
                                           RelationCase{"/a/bc", "/a/b", XpPathUtil::prUnrelated},
                                           RelationCase{"/a/b", "/a/c", XpPathUtil::prUnrelated},
                                           RelationCase{"/", "/x", XpPathUtil::prParent},
                                           RelationCase{"", "/", XpPathUtil::prEqual}));

struct TextCase {
  const char* input;
  const char* expected;
};

TEST(XpPathUtil, Delimiters) {
  // Only one trailing delimiter is cut: /a// keeps a slash, and / becomes empty.
  const TextCase cut[] = {{"/a/", "/a"}, {"/a//", "/a/"}, {"/a", "/a"}, {"/", ""}, {"", ""}};
  for (const TextCase& c : cut) {
    XpStringT<char> path(c.input);
    XpPathUtil::CutTailPathDelimiter(path);
    EXPECT_EQ(s(path), c.expected) << c.input;
  }
  // Appending never doubles a delimiter, and an empty path becomes /.
  const TextCase append[] = {{"/a", "/a/"}, {"/a/", "/a/"}, {"", "/"}, {"a", "a/"}};
  for (const TextCase& c : append) {
    XpStringT<char> path(c.input);
    XpPathUtil::AppendTailPathDelimiter(path);
    EXPECT_EQ(s(path), c.expected) << c.input;
  }
}

TEST(XpPathUtil, Concatenate) {
  struct Case {
    const char* base;
    const char* tail;
    const char* expected;
  } cases[] = {{"/a", "/b", "/a/b"}, {"/a/", "b", "/a/b"}, {"", "/b", "b"}, {"/a/", "/b", "/a/b"}, {"/a", "", "/a/"}};
  for (const Case& c : cases) EXPECT_EQ(s(XpPathUtil::Concatenate(c.base, c.tail)), c.expected) << c.base << "+" << c.tail;
}

TEST(XpPathUtil, SplitPath) {
  struct Case {
    const char* path;
    const char* dir;
    const char* name;
    const char* ext;
  } cases[] = {
      {"/a/b.txt", "/a/", "b", ".txt"}, {"/a/b/", "/a/", "b", ""},       {".profile", "", "", ".profile"},
      {"archive.tar.gz", "", "archive.tar", ".gz"}, {"/a.b/c", "/a.b/", "c", ""}, {"/", "/", "", ""},
      {"name", "", "name", ""},
  };
  // Only the last dot splits off the extension, a dot in a directory does not count, a trailing
  // slash makes the last component the name, and a name that starts with its only dot is all
  // extension.
  for (const Case& c : cases) {
    // Preset to x, so a part the split leaves empty shows up as cleared rather than untouched.
    XpStringT<char> dir("x"), name("x"), ext("x");
    XpPathUtil::SplitPath(c.path, &dir, &name, &ext);
    EXPECT_EQ(s(dir), c.dir) << c.path;
    EXPECT_EQ(s(name), c.name) << c.path;
    EXPECT_EQ(s(ext), c.ext) << c.path;
    // GetFileDir and GetFileName must agree with SplitPath on every row.
    EXPECT_EQ(s(XpPathUtil::GetFileDir(c.path)), c.dir) << c.path;
    EXPECT_EQ(s(XpPathUtil::GetFileName(c.path)), c.name) << c.path;
  }
  XpStringT<char> onlyName;
  // Null outputs are skipped.
  XpPathUtil::SplitPath("/d/f.c", nullptr, &onlyName, nullptr);  // null outputs are skipped
  EXPECT_EQ(s(onlyName), "f");
}

TEST(XpPathUtil, FullNameExtAndConvertExt) {
  // Any number of trailing slashes is ignored before the last component is taken.
  const TextCase fullNames[] = {{"/a/b//", "b"}, {"/a/b", "b"}, {"b", "b"}, {"/", ""}, {"/a/b.c", "b.c"}};
  for (const TextCase& c : fullNames) EXPECT_EQ(s(XpPathUtil::GetFileFullName(c.input)), c.expected) << c.input;
  // A dot inside a directory name is no extension, and only the last dot of x.tar.gz counts.
  const TextCase exts[] = {{"/a/b.txt", ".txt"}, {"/a.b/c", ""}, {"x.tar.gz", ".gz"}, {"/a/b/", ""}, {".rc", ".rc"}};
  for (const TextCase& c : exts) EXPECT_EQ(s(XpPathUtil::GetFileExt(c.input)), c.expected) << c.input;
  // The old extension is replaced; a name without one gets the new one added after a dot.
  EXPECT_EQ(s(XpPathUtil::ConvertExt("/d/a.txt", "log")), "/d/a.log");
  EXPECT_EQ(s(XpPathUtil::ConvertExt("a", "log")), "a.log");
}

TEST(XpPathUtil, IsValidNames) {
  struct Case {
    const char* name;
    bool valid;
  } cases[] = {{"a/b", false}, {"a\tb", false}, {"a:b", true}, {"plain", true}, {"", false}, {".", false}, {"..", false},
               {".hidden", true}};
  // '/' and a tab make a name invalid while ':' does not; empty, . and .. are refused as names,
  // but a leading dot is allowed.
  for (const Case& c : cases) EXPECT_EQ(XpPathUtil::IsValid(c.name), c.valid) << c.name;
  // '/' is refused in system names and ':' in display names, the two characters the display
  // conversions swap.
  EXPECT_STREQ(XpPathUtil::InvalidChars(), "/");
  EXPECT_STREQ(XpPathUtil::InvalidCharsForDisplay(), ":");
  EXPECT_TRUE(XpPathUtil::IsValidDriveLetter('c'));
  EXPECT_TRUE(XpPathUtil::IsValidDriveLetter('Z'));
  EXPECT_FALSE(XpPathUtil::IsValidDriveLetter('1'));
}

TEST(XpPathUtil, DisplayForms) {
  // A bare drive gets a backslash; /Users/x/ loses its trailing slash while /a/ keeps it, and /
  // becomes empty.
  const TextCase display[] = {{"C:", "C:\\"}, {"/Users/x/", "/Users/x"}, {"/", ""}, {"/a/", "/a/"}, {"/ab", "/ab"}};
  for (const TextCase& c : display) EXPECT_EQ(s(XpPathUtil::GetDisplayPath(c.input)), c.expected) << c.input;
  // Display paths are split at ':', so the last part is taken and a trailing colon gives an empty
  // name.
  const TextCase fullNames[] = {{"Vol:a:b", "b"}, {"/", ""}, {"plain", "plain"}, {"Vol:a:", ""}};
  for (const TextCase& c : fullNames) {
    EXPECT_EQ(s(XpPathUtil::GetFileFullNameForDisplay(c.input)), c.expected) << c.input;
  }
  // The two conversions swap ':' and '/', so each undoes the other on this input.
  EXPECT_EQ(s(XpPathUtil::ConvertSystemNameToDisplayName("a/b:c")), "a:b/c");
  EXPECT_EQ(s(XpPathUtil::ConvertDisplayNameToSystemName("a:b/c")), "a/b:c");
}

TEST(XpPathUtil, Trims) {
  // Folder names lose surrounding spaces and dots; file names lose only leading whitespace,
  // keeping the dot and the trailing space.
  EXPECT_EQ(s(XpPathUtil::TrimStringForFolderName("  .hidden. ")), "hidden");
  EXPECT_EQ(s(XpPathUtil::TrimStringForFileName("  .hidden ")), ".hidden ");
  EXPECT_EQ(s(XpPathUtil::TrimStringForFolderName(" . ")), "");
  // A null input gives an empty result.
  EXPECT_EQ(s(XpPathUtil::TrimStringForFolderName(nullptr)), "");
  EXPECT_EQ(s(XpPathUtil::TrimStringForFileName("\t\nx")), "x");
}

TEST(XpPathUtil, RelativePathsAndTheirRoots) {
  struct Case {
    const char* path;
    bool relative;
  } cases[] = {{"/a", false}, {"~/a", false}, {"a/b", true}, {"", true}, {"./a", true}};
  // Only paths starting with / or ~ are absolute; an empty path and one starting with ./ are
  // relative.
  for (const Case& c : cases) EXPECT_EQ(XpPathUtil::IsRelativePath(c.path), c.relative) << c.path;
  const TextCase roots[] = {{"a/b/c", "a/"}, {"abc", ""}, {"./a/b", ""}, {"C:/x", "C:/"}};
  // The root is the first component with its slash; a path with no slash, or one starting with ./,
  // has none.
  for (const TextCase& c : roots) EXPECT_EQ(s(XpPathUtil::GetRootPath(c.input)), c.expected) << c.input;
  // A bare drive is a root; the empty path is not.
  EXPECT_TRUE(XpPathUtil::IsRootPath("C:"));
  EXPECT_FALSE(XpPathUtil::IsRootPath(""));
}

// Code point order after case folding, canonically equivalent forms equal,
// runs of digits by their value. Each pair is tried both ways round.
TEST(XpPathUtil, CompareLogicalIgnoresCaseAndOrdersNumbers) {
  struct Case {
    const char* first;
    const char* second;
    int sign;
  } cases[] = {
      {"file9", "File10", -1},
      {"x2y", "x10y", -1},
      {"a1b2", "A1B10", -1},
      {"file2", "file010", -1},
      {"v99999999999999999999", "v100000000000000000000", -1},  // beyond 64 bits
      {"a", "B", -1},
      {"", "a", -1},
      {"9", "a", -1},
      {"a-b", "a_b", -1},                   // '-' before '_'
      {"[", "A", -1},                       // 'A' is folded to 'a', after '['
      {"f", "\xC3\xA9", -1},                // f before e acute
      {"e", "\xC3\xA9", -1},
      {"\xEF\xBD\x81", "\xF0\x9F\x98\x80", -1},  // fullwidth a before an emoji: code points, not UTF-16 units
      {"abc", "ABC", 0},
      {"same", "same", 0},
      {"\xC3\xA9", "e\xCC\x81", 0},         // composed and decomposed e acute
      {"\xC3\x89t\xC3\xA9", "e\xCC\x81TE\xCC\x81", 0},  // and in another case
      {"file007", "FILE7", 0},
  };
  // Digit runs compare by value, so file2 sorts before file010, file007 equals FILE7, and numbers
  // wider than 64 bits still order right.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.first << " vs " << c.second);
    int forward = XpPathUtil::CompareLogical(c.first, c.second);
    int backward = XpPathUtil::CompareLogical(c.second, c.first);
    // Only the sign is checked, reduced to -1, 0 or 1, since any magnitude may be returned.
    EXPECT_EQ((forward > 0) - (forward < 0), c.sign);
    EXPECT_EQ((backward > 0) - (backward < 0), -c.sign);
  }
}

TEST(XpPathUtil, FileSystemRepresentationKeepsTheBytes) {
  // No normalisation: the bytes come back exactly as given.
  EXPECT_EQ(s(XpPathUtil::GetFileSystemRepresentation("/a/\xC3\xA9")), "/a/\xC3\xA9");
}

TEST(XpPathUtil, RootVolumeNameRoundTrips) {
  // The old name is saved first because the setting outlives this test.
  XpStringT<char> oldName = XpPathUtil::GetRootVolumeName();
  XpPathUtil::SetRootVolumeName("Disk");
  EXPECT_EQ(s(XpPathUtil::GetRootVolumeName()), "Disk");
  XpPathUtil::SetRootVolumeName(oldName);
  // The final check expects the name this test started with to have been System.
  EXPECT_EQ(s(XpPathUtil::GetRootVolumeName()), "System");
}

// Volumes appear where the disk-image tool attaches them: one setting for both.
TEST(XpPathUtil, MountRootIsTheToolsMountRoot) {
  struct Case {
    std::map<std::string, std::string> vars;
    const char* root;
  } cases[] = {
      {{{"TSL_MOUNT_ROOT", "/mnt/volumes"}, {"XDG_RUNTIME_DIR", "/run/user/7"}}, "/mnt/volumes"},
      {{{"XDG_RUNTIME_DIR", "/run/user/7"}, {"TMPDIR", "/scratch/"}}, "/run/user/7/Volumes"},
      {{{"TMPDIR", "/scratch/"}}, "/scratch/Volumes"},
  };
  for (const Case& c : cases) {
    // Each row replaces the whole environment. TSL_MOUNT_ROOT wins over XDG_RUNTIME_DIR, which
    // wins over TMPDIR. The last two get Volumes added with a single slash, even after /scratch/.
    XpPlatformServices::SetEnvironment(platform::Environment(c.vars));
    EXPECT_EQ(s(XpPathUtil::GetMountRoot()), c.root);
  }
  // Clears the replacement so later tests do not see these variables.
  XpPlatformServices::SetEnvironment(std::nullopt);
}

}  // namespace
