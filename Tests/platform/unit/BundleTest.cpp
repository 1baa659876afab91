/*
 * Tests for platform::Bundle: opening a folder that holds Contents/Info.plist and reading its
 * keys, deriving the executable and the holding bundle from paths, looking up localized strings
 * across language tables, finding resources, and deriving preferred languages from locale
 * variables. Each test builds its bundles inside its own TempDir with infoPlist and makeBundle, so
 * nothing outside that folder is read. The localization tests share a fixture whose tables carry
 * marker values, so each expectation shows which language table answered a lookup.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "TempDir.h"
#include "platform/Bundle.h"
#include "platform/Environment.h"

namespace platform {
namespace {

// Writes the identifier and executable as strings but CFBundleVersion as an integer, so tests can
// check that infoString answers only for string values.
std::string infoPlist(std::string_view identifier, std::string_view executable = "x") {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
         "<key>CFBundleIdentifier</key><string>" +
         std::string(identifier) + "</string><key>CFBundleExecutable</key><string>" + std::string(executable) +
         "</string><key>CFBundleVersion</key><integer>2</integer></dict></plist>\n";
}

// "<dir>/<name>" with an Info.plist; returns the bundle path.
std::string makeBundle(const TempDir& dir, const std::string& name, std::string_view identifier,
                       std::string_view executable = "x") {
  // Only Contents/Info.plist is written; no executable or Resources folder exists unless a test
  // adds it.
  dir.writeFile(name + "/Contents/Info.plist", infoPlist(identifier, executable));
  return dir / name;
}

TEST(BundleOpen, ReadsTheInformationDictionary) {
  TempDir dir;
  std::string path = makeBundle(dir, "My.app", "jp.co.orvo.My");
  // The trailing slash checks that bundlePath comes back without it, equal to the path makeBundle
  // returned.
  auto bundle = Bundle::open(path + "/");
  ASSERT_TRUE(bundle);
  EXPECT_EQ(bundle->bundlePath(), path);
  EXPECT_EQ(bundle->bundleIdentifier(), "jp.co.orvo.My");
  EXPECT_EQ(bundle->infoString("CFBundleExecutable"), "x");
  // CFBundleVersion is an integer in infoPlist, so infoString gives nullopt rather than converting
  // it.
  EXPECT_EQ(bundle->infoString("CFBundleVersion"), std::nullopt);  // not a string
  EXPECT_EQ(bundle->infoString("Missing"), std::nullopt);
  // Expected even though makeBundle never creates a Resources folder, so the path is derived, not
  // looked up.
  EXPECT_EQ(bundle->resourcesPath(), path + "/Contents/Resources");
}

TEST(BundleOpen, RefusesWhatIsNotABundle) {
  TempDir dir;
  // Each name below fails a different way: absent, a plain file, Contents without Info.plist, an
  // array at the top, unparseable text, and an Info.plist that is a folder.
  dir.writeFile("File.app", "x");
  dir.makeDir("NoInfo.app/Contents");
  dir.writeFile("ArrayInfo.app/Contents/Info.plist",
                "<?xml version=\"1.0\"?><plist version=\"1.0\"><array/></plist>");
  dir.writeFile("Garbage.app/Contents/Info.plist", "not a plist");
  dir.makeDir("DirInfo.app/Contents/Info.plist");
  for (const char* name : {"Missing.app", "File.app", "NoInfo.app", "ArrayInfo.app", "Garbage.app", "DirInfo.app"}) {
    EXPECT_EQ(Bundle::open(dir / name), std::nullopt) << name;
  }
  // An empty path is refused like a missing one.
  EXPECT_EQ(Bundle::open(""), std::nullopt);
}

TEST(BundleOpen, ExecutablePathNeedsANamedPresentFile) {
  TempDir dir;
  // The bundle is opened before its executable exists, yet executablePath finds it afterward, so
  // presence is checked when executablePath is called.
  auto present = Bundle::open(makeBundle(dir, "A.app", "a", "run"));
  dir.writeFile("A.app/Contents/MacOS/run", "#!/bin/sh\n");
  ASSERT_TRUE(present);
  EXPECT_EQ(present->executablePath(), dir / "A.app/Contents/MacOS/run");

  // Each value must give nullopt: a name with no file, an empty name, a relative path climbing out
  // of MacOS to a real executable, and a name that resolves to the folder made below. Info.plist
  // is rewritten on each pass.
  for (const char* executable : {"absent", "", "../../A.app/Contents/MacOS/run", "MacOS"}) {
    dir.writeFile("B.app/Contents/Info.plist", infoPlist("b", executable));
    dir.makeDir("B.app/Contents/MacOS/MacOS");  // a folder is no executable
    auto bundle = Bundle::open(dir / "B.app");
    ASSERT_TRUE(bundle);
    EXPECT_EQ(bundle->executablePath(), std::nullopt) << executable;
  }
}

TEST(BundleForExecutable, PathShapes) {
  struct {
    const char* executable;
    std::optional<std::string> bundle;
  } cases[] = {
      {"/a/X.app/Contents/MacOS/x", "/a/X.app"},
      {"/a/b.c/X.bundle/Contents/MacOS/lib.so", "/a/b.c/X.bundle"},
      {"X.app/Contents/MacOS/x", "X.app"},
      {"/X.app/Contents/MacOS/x", "/X.app"},
      {"/a/X/Contents/MacOS/x", std::nullopt},       // no extension
      {"/a/.app/Contents/MacOS/x", std::nullopt},    // no name
      {"/a/X./Contents/MacOS/x", std::nullopt},      // empty extension
      {"/a/X.app/Contents/x", std::nullopt},
      {"/a/X.app/Contents/MacOS/", std::nullopt},
      {"/a/X.app/Contents/MacOS/sub/x", std::nullopt},
      {"/a/X.app/contents/macos/x", std::nullopt},
      {"/Contents/MacOS/x", std::nullopt},
      {"x", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Bundle::bundlePathForExecutable(c.executable), c.bundle) << c.executable;
  }
}

// The executable x is never created, so forExecutable only needs the derived bundle to open. Plain
// has a valid Info.plist but no extension, and Missing.app has the right shape but no Info.plist;
// both give nullopt.
TEST(BundleForExecutable, OpensTheHoldingBundle) {
  TempDir dir;
  std::string path = makeBundle(dir, "Tool.app", "jp.co.orvo.Tool");
  auto bundle = Bundle::forExecutable(path + "/Contents/MacOS/x");
  ASSERT_TRUE(bundle);
  EXPECT_EQ(bundle->bundlePath(), path);
  EXPECT_EQ(bundle->bundleIdentifier(), "jp.co.orvo.Tool");
  dir.makeDir("Plain/Contents/MacOS");
  dir.writeFile("Plain/Contents/Info.plist", infoPlist("plain"));
  EXPECT_EQ(Bundle::forExecutable(dir / "Plain/Contents/MacOS/x"), std::nullopt);
  EXPECT_EQ(Bundle::forExecutable(dir / "Missing.app/Contents/MacOS/x"), std::nullopt);
}

// A bundle whose tables each hold their own key "only_<lang>" and the shared
// key "k" = "<lang>", so that a lookup shows which table answered.
class BundleLocalization : public testing::Test {
 protected:
  // Declared before path because members are initialized in declaration order and path's
  // initializer writes into dir.
  TempDir dir;
  std::string path = makeBundle(dir, "L.app", "jp.co.orvo.L");

  // Writing the same language again overwrites that table.
  void table(const std::string& lang, const std::string& text) {
    dir.writeFile("L.app/Contents/Resources/" + lang + ".lproj/Localizable.strings", text);
  }
  // For example standardTable("ja") writes "k" = "ja" and "only_ja" = "ja!".
  void standardTable(const std::string& lang) {
    table(lang, "\"k\" = \"" + lang + "\";\n\"only_" + lang + "\" = \"" + lang + "!\";\n");
  }
  // The language list given here is what the localization lookups search.
  Bundle open(std::vector<std::string> languages) {
    auto bundle = Bundle::open(path, std::move(languages));
    EXPECT_TRUE(bundle);
    return *bundle;
  }
};

// The expectations trace the search order: the listed languages in their given order, then en,
// English and Base, while an unlisted language such as fr is never read. With ja_JP, ja, en, "k"
// is answered by ja_JP, "only_en" falls to en, and "only_Base" reaches Base only after en and
// English lack it.
TEST_F(BundleLocalization, SearchesLanguagesInOrderThenEnglishNames) {
  for (const char* lang : {"ja_JP", "ja", "en", "English", "Base", "fr"}) standardTable(lang);
  Bundle bundle = open({"ja_JP", "ja", "en"});
  EXPECT_EQ(bundle.localizedString("k", "fb"), "ja_JP");
  EXPECT_EQ(bundle.localizedString("only_ja", "fb"), "ja!");
  EXPECT_EQ(bundle.localizedString("only_en", "fb"), "en!");
  EXPECT_EQ(bundle.localizedString("only_English", "fb"), "English!");
  EXPECT_EQ(bundle.localizedString("only_Base", "fb"), "Base!");
  EXPECT_EQ(bundle.localizedString("only_fr", "fb"), "fb");  // not a preferred language
  EXPECT_EQ(bundle.localizedString("missing", "fb"), "fb");
  // With no fallback argument, a missing key yields the empty string.
  EXPECT_EQ(bundle.localizedString("missing"), "");

  // List order decides, not how specific a name is: ja before ja_JP answers "ja".
  EXPECT_EQ(open({"ja", "ja_JP"}).localizedString("k"), "ja");
  EXPECT_EQ(open({"fr", "ja"}).localizedString("k"), "fr");
  // "en" comes before "English" and "Base" wherever it stands in the list.
  EXPECT_EQ(open({"en", "fr"}).localizedString("only_English"), "English!");
  EXPECT_EQ(open({"en", "fr"}).localizedString("only_fr"), "fr!");
  // de has no table, so the English tail answers, with en first among the English names.
  EXPECT_EQ(open({"de"}).localizedString("k"), "en");  // English is always last
  EXPECT_EQ(open({}).localizedString("k"), "en");
}

// findLocalizedString returns optional: the empty value found in ja stops the search, so en's "not
// reached" is never used and "" comes back, while an absent key gives nullopt. localizedString
// likewise applies its fallback only to absent keys.
TEST_F(BundleLocalization, FindTellsAbsentFromEmpty) {
  table("ja", "\"empty\" = \"\";\n\"k\" = \"ja\";\n");
  table("en", "\"k\" = \"en\";\n\"only_en\" = \"en!\";\n\"empty\" = \"not reached\";\n");
  Bundle bundle = open({"ja"});
  EXPECT_EQ(bundle.findLocalizedString("k"), "ja");
  EXPECT_EQ(bundle.findLocalizedString("only_en"), "en!");  // the same English fallback
  EXPECT_EQ(bundle.findLocalizedString("empty"), "");
  EXPECT_EQ(bundle.findLocalizedString("missing"), std::nullopt);
  EXPECT_EQ(bundle.localizedString("empty", "fb"), "");
  EXPECT_EQ(bundle.localizedString("missing", "fb"), "fb");
}

// With no en table, English answers before Base.
TEST_F(BundleLocalization, EnglishFolderNamesInOrder) {
  standardTable("English");
  standardTable("Base");
  EXPECT_EQ(open({"ja"}).localizedString("k"), "English");
}

// The ja table has an unterminated string and is skipped whole, so "k" comes from en; ko has no
// folder at all.
TEST_F(BundleLocalization, MalformedOrMissingTablesAreSkipped) {
  table("ja", "\"k\" = \"broken");
  standardTable("en");
  EXPECT_EQ(open({"ja", "en"}).localizedString("k"), "en");
  EXPECT_EQ(open({"ko", "en"}).localizedString("k"), "en");
}

// The table written after open is still found, so tables load at the first lookup; the later
// rewrite is not seen by this bundle but is by a newly opened one, so each loaded table is kept.
TEST_F(BundleLocalization, TablesAreLoadedOnFirstUseAndOnlyOnce) {
  Bundle bundle = open({"en"});
  standardTable("en");  // after open, before the first lookup
  EXPECT_EQ(bundle.localizedString("k"), "en");
  table("en", R"("k" = "changed";)");
  EXPECT_EQ(bundle.localizedString("k"), "en");
  EXPECT_EQ(open({"en"}).localizedString("k"), "changed");
}

// Language names holding "../" or "/" must not become folder names: the tables placed where those
// names would lead are never read, and pathForResource refuses a name climbing out of Resources.
TEST_F(BundleLocalization, LanguageNamesCannotLeaveResources) {
  dir.writeFile("L.app/Contents/x.lproj/Localizable.strings", R"("k" = "escaped";)");
  dir.writeFile("L.app/Contents/Resources/sub/x.lproj/Localizable.strings", R"("k" = "escaped";)");
  Bundle bundle = open({"../x", "sub/x"});
  EXPECT_EQ(bundle.localizedString("k", "fb"), "fb");
  EXPECT_EQ(bundle.pathForResource("../Info.plist"), std::nullopt);
}

// Expected order: each preferred language's .lproj folder first, then Resources itself. With only
// fr, which has no folder, the plain icon is found; help.txt exists only in en.lproj.
TEST_F(BundleLocalization, PathForResourcePrefersLocalizedFolders) {
  dir.writeFile("L.app/Contents/Resources/icon.png", "plain");
  dir.writeFile("L.app/Contents/Resources/ja.lproj/icon.png", "ja");
  dir.writeFile("L.app/Contents/Resources/en.lproj/help.txt", "en");
  Bundle bundle = open({"ja", "en"});
  const std::string resources = dir / "L.app/Contents/Resources";
  EXPECT_EQ(bundle.pathForResource("icon.png"), resources + "/ja.lproj/icon.png");
  EXPECT_EQ(open({"fr"}).pathForResource("icon.png"), resources + "/icon.png");
  EXPECT_EQ(bundle.pathForResource("help.txt"), resources + "/en.lproj/help.txt");
  EXPECT_EQ(bundle.pathForResource("none.txt"), std::nullopt);
  EXPECT_EQ(bundle.pathForResource(""), std::nullopt);
}

// Expected rules: LC_ALL, LC_MESSAGES and LANG each add the locale with encoding and modifier
// removed, then its bare language; LANGUAGE adds its colon list, skipping empty entries; repeats
// are dropped keeping the first, and en always ends the list. An empty variable counts as unset,
// while a C, POSIX or malformed locale leaves only en and cancels LANGUAGE too.
TEST(PreferredLanguages, FromTheLocaleVariables) {
  using Vars = std::map<std::string, std::string>;
  using List = std::vector<std::string>;
  struct {
    Vars vars;
    List expected;
  } cases[] = {
      {{}, {"en"}},
      {{{"LANG", "ja_JP.UTF-8"}}, {"ja_JP", "ja", "en"}},
      {{{"LANG", "en_US.UTF-8"}}, {"en_US", "en"}},
      {{{"LC_MESSAGES", "de_DE@euro"}}, {"de_DE", "de", "en"}},
      {{{"LC_ALL", "fr_FR.UTF-8"}, {"LANG", "ja_JP.UTF-8"}}, {"fr_FR", "fr", "ja_JP", "ja", "en"}},
      {{{"LC_ALL", "fr_FR"}, {"LC_MESSAGES", "it_IT"}}, {"fr_FR", "fr", "it_IT", "it", "en"}},
      {{{"LANGUAGE", "pt_BR:es::ja"}, {"LANG", "ja_JP"}}, {"pt_BR", "pt", "es", "ja", "ja_JP", "en"}},
      {{{"LC_ALL", ""}, {"LANG", "ja"}}, {"ja", "en"}},
      {{{"LC_ALL", "C"}, {"LANGUAGE", "ja"}, {"LANG", "ja_JP"}}, {"en"}},
      {{{"LANG", "C.UTF-8"}, {"LANGUAGE", "ja"}}, {"en"}},
      {{{"LANG", "POSIX"}}, {"en"}},
      {{{"LC_MESSAGES", "C"}, {"LANG", "ja_JP"}}, {"en"}},
      {{{"LANG", "../../etc"}}, {"en"}},
      {{{"LANGUAGE", "zh-Hant:zh_TW"}}, {"zh-Hant", "zh", "zh_TW", "en"}},
  };
  for (const auto& c : cases) {
    // The label lists each case's variables for failure messages.
    std::string label;
    for (const auto& [k, v] : c.vars) label += k + "=" + v + " ";
    EXPECT_EQ(preferredLanguages(Environment(c.vars)), c.expected) << label;
  }
}

}  // namespace
}  // namespace platform
