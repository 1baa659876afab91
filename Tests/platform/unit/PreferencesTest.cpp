/*
 * Checks the file-backed Preferences that makePreferences builds, where each domain is one
 * property-list file named after it, in the folder given by env::kPreferencesDir or else under
 * XDG_CONFIG_HOME. setValue and removals stay pending in the instance that made them, and
 * copyValue shows that instance's view. synchronize merges the pending changes over the file as it
 * is on disk, writes the result and re-reads it. A failed synchronize keeps the changes for the
 * next try and leaves no partial file. Corrupt, oversized and foreign content is read as empty or
 * kept as found, and FakePreferences is checked against the same calls.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <regex>
#include <sstream>

#include "FakePreferences.h"
#include "TempDir.h"
#include "platform/PropertyList.h"
#include "platform/Services.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using Value = Preferences::Value;

// Used both as the domain passed to every call and as the stem of its file, <dir>/<domain>.plist.
constexpr const char* kDomain = "jp.co.orvo.TesselDezerudav";

// Gives an empty string when the file cannot be opened, because nothing is copied from an unopened
// buffer.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The error_code overload turns a missing folder into an empty list instead of an exception. The
// sort keeps comparisons with expected lists independent of directory order.
std::vector<std::string> listFolder(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class PreferencesFiles : public ::testing::Test {
 protected:
  std::string dir() const { return temp_ / "config/Preferences"; }
  std::string file(const std::string& domain = kDomain) const { return dir() + "/" + domain + ".plist"; }
  // Each call makes a new instance that knows only this folder, so what it reads comes from disk
  // and never from another instance's pending changes.
  std::unique_ptr<Preferences> open() const { return makePreferences(Environment({{env::kPreferencesDir, dir()}})); }

  TempDir temp_;
};

// 9007199254740993 is 2^53 + 1, which a double cannot hold, so an integer that passed through a
// double would come back changed. The two extremes and -1 test sign and width.
TEST_F(PreferencesFiles, EveryValueTypeSurvivesTheFile) {
  const struct {
    std::string key;
    Value value;
  } cases[] = {
      {"string", std::string("hello")},
      {"empty string", std::string()},
      {"markup and non-ASCII", std::string("<a & \"b\"> ]]> \xe6\x97\xa5\xe6\x9c\xac")},
      {"blanks", std::string("  two\tlines\n ")},
      {"zero", std::int64_t{0}},
      {"ConsoleInfo/info_27", std::int64_t{2}},
      {"minus one", std::int64_t{-1}},
      {"negative", std::int64_t{-5}},
      {"smallest", std::numeric_limits<std::int64_t>::min()},
      {"largest", std::numeric_limits<std::int64_t>::max()},
      {"beyond a double's precision", std::int64_t{9007199254740993}},
      {"true", true},
      {"false", false},
      {"real", 1.5},
      {"integral real", 2.0},
      {"tenth", 0.1},
      {"tiny negative real", -2.5e-7},
      {"huge real", 1e300},
  };
  {
    auto writer = open();
    for (const auto& c : cases) writer->setValue(c.key, c.value, kDomain);
    // One synchronize writes every key. The reader is opened only after the writer's scope ends.
    ASSERT_TRUE(writer->synchronize(kDomain));
  }
  auto reader = open();
  for (const auto& c : cases) {
    // Equality of the variants compares the type too: 2 must not come back as 2.0 or true.
    EXPECT_EQ(reader->copyValue(c.key, kDomain), std::optional<Value>(c.value)) << c.key;
  }

  std::string xml = readFile(file());
  // The stored 2 must be written as an integer element, not as a real or a boolean.
  EXPECT_TRUE(std::regex_search(xml, std::regex(R"(<key>ConsoleInfo/info_27</key>\s*<integer>2</integer>)"))) << xml;
  // Flat keys: no folder per path segment, no temporary file left behind.
  EXPECT_EQ(listFolder(dir()), (std::vector<std::string>{std::string(kDomain) + ".plist"}));
  struct stat st {};
  ASSERT_EQ(::stat(dir().c_str(), &st), 0);
  // The folder that synchronize created must be open to its owner only.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(PreferencesFiles, PendingChangesStayInThisInstanceUntilSynchronized) {
  auto writer = open();
  auto other = open();
  // This read loads the domain into other before anything is written, which is why other still
  // misses the key after writer synchronizes.
  EXPECT_EQ(other->copyValue("k", kDomain), std::nullopt);
  writer->setValue("k", std::int64_t{7}, kDomain);
  EXPECT_EQ(writer->copyValue("k", kDomain), std::optional<Value>(std::int64_t{7}));
  EXPECT_FALSE(fs::exists(file()));
  EXPECT_EQ(open()->copyValue("k", kDomain), std::nullopt);

  ASSERT_TRUE(writer->synchronize(kDomain));
  EXPECT_EQ(open()->copyValue("k", kDomain), std::optional<Value>(std::int64_t{7}));
  // The other instance read the domain before the write; its own synchronize re-reads.
  EXPECT_EQ(other->copyValue("k", kDomain), std::nullopt);
  ASSERT_TRUE(other->synchronize(kDomain));
  EXPECT_EQ(other->copyValue("k", kDomain), std::optional<Value>(std::int64_t{7}));
}

TEST_F(PreferencesFiles, SynchronizeMergesOverAConcurrentWriter) {
  auto a = open();
  auto b = open();
  a->setValue("shared", std::string("initial"), kDomain);
  a->setValue("doomed", true, kDomain);
  ASSERT_TRUE(a->synchronize(kDomain));
  // b loads the first file, so both instances start from the same contents.
  ASSERT_TRUE(b->synchronize(kDomain));

  a->setValue("fromA", std::int64_t{1}, kDomain);
  a->setValue("shared", std::string("a"), kDomain);
  b->setValue("fromB", std::int64_t{2}, kDomain);
  b->setValue("doomed", std::nullopt, kDomain);
  ASSERT_TRUE(a->synchronize(kDomain));
  b->setValue("shared", std::string("b"), kDomain);
  // Trace: after a's second synchronize the file holds fromA, shared=a and doomed. b then merges
  // its own changes over that file: fromB is added, doomed removed and shared set to b, while
  // fromA, which b never touched, stays. a's last synchronize only re-reads.
  ASSERT_TRUE(b->synchronize(kDomain));
  // B kept A's key and sees it now.
  EXPECT_EQ(b->copyValue("fromA", kDomain), std::optional<Value>(std::int64_t{1}));
  ASSERT_TRUE(a->synchronize(kDomain));

  auto fresh = open();
  for (auto* prefs : {a.get(), b.get(), fresh.get()}) {
    EXPECT_EQ(prefs->copyValue("fromA", kDomain), std::optional<Value>(std::int64_t{1}));
    EXPECT_EQ(prefs->copyValue("fromB", kDomain), std::optional<Value>(std::int64_t{2}));
    EXPECT_EQ(prefs->copyValue("shared", kDomain), std::optional<Value>(std::string("b")));  // last writer wins
    EXPECT_EQ(prefs->copyValue("doomed", kDomain), std::nullopt);
  }
}

TEST_F(PreferencesFiles, RemovalIsPendingLikeAnyChange) {
  auto prefs = open();
  prefs->setValue("gone", std::string("soon"), kDomain);
  prefs->setValue("kept", std::string("here"), kDomain);
  ASSERT_TRUE(prefs->synchronize(kDomain));
  // Removing a key that was never stored is also pending, but its name must not end up in the
  // file.
  prefs->setValue("gone", std::nullopt, kDomain);
  prefs->setValue("never there", std::nullopt, kDomain);
  EXPECT_EQ(prefs->copyValue("gone", kDomain), std::nullopt);
  // The removal is not on disk yet, so a fresh instance still reads the old value.
  EXPECT_EQ(open()->copyValue("gone", kDomain), std::optional<Value>(std::string("soon")));
  ASSERT_TRUE(prefs->synchronize(kDomain));
  auto fresh = open();
  EXPECT_EQ(fresh->copyValue("gone", kDomain), std::nullopt);
  EXPECT_EQ(fresh->copyValue("kept", kDomain), std::optional<Value>(std::string("here")));
  EXPECT_EQ(readFile(file()).find("never there"), std::string::npos);
}

TEST_F(PreferencesFiles, DomainsAreSeparateFiles) {
  auto prefs = open();
  prefs->setValue("k", std::int64_t{1}, "one");
  prefs->setValue("k", std::int64_t{2}, "two");
  // Synchronizing one domain writes only that domain's file, and the change for two waits in this
  // instance.
  ASSERT_TRUE(prefs->synchronize("one"));
  EXPECT_TRUE(fs::exists(file("one")));
  EXPECT_FALSE(fs::exists(file("two")));  // not synchronized yet
  ASSERT_TRUE(prefs->synchronize("two"));
  auto fresh = open();
  EXPECT_EQ(fresh->copyValue("k", "one"), std::optional<Value>(std::int64_t{1}));
  EXPECT_EQ(fresh->copyValue("k", "two"), std::optional<Value>(std::int64_t{2}));
}

TEST_F(PreferencesFiles, UnsafeDomainNamesReadAndWriteNothing) {
  // Where "../escape" would lead.
  temp_.writeFile("config/escape.plist",
                  "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>k</key><string>outside</string></dict>"
                  "</plist>");
  // Each name is empty, a dot entry, holds a slash or a NUL (the length constructor keeps the
  // embedded byte), or is 300 bytes long. config/escape.plist sits where dir() plus
  // "/../escape.plist" would point.
  const std::string unsafe[] = {
      "", ".", "..", "a/b", "../escape", "/abs", std::string("nul\0byte", 8), std::string(300, 'x'),
  };
  for (const auto& domain : unsafe) {
    auto prefs = open();
    EXPECT_EQ(prefs->copyValue("k", domain), std::nullopt) << domain;
    prefs->setValue("k", std::string("written"), domain);
    // A value set under such a name is not kept even in memory, so it reads back as nothing and
    // synchronize reports failure.
    EXPECT_EQ(prefs->copyValue("k", domain), std::nullopt) << domain;
    EXPECT_FALSE(prefs->synchronize(domain)) << domain;
  }
  // No call with these names created the Preferences folder, and the file one level up still holds
  // its original text.
  EXPECT_FALSE(fs::exists(dir()));
  EXPECT_EQ(listFolder(temp_ / "config"), (std::vector<std::string>{"escape.plist"}));
  EXPECT_NE(readFile(temp_ / "config/escape.plist").find("outside"), std::string::npos);
}

TEST_F(PreferencesFiles, KeysAndTextWithNulAreRefused) {
  auto prefs = open();
  // A std::string with an explicit length keeps the NUL, so this key is three bytes long. Reading
  // "a" checks that it was not cut at the NUL and stored under the shorter name.
  prefs->setValue(std::string("a\0b", 3), std::int64_t{1}, kDomain);
  prefs->setValue("text", std::string("x\0y", 3), kDomain);
  EXPECT_EQ(prefs->copyValue("a", kDomain), std::nullopt);
  EXPECT_EQ(prefs->copyValue("text", kDomain), std::nullopt);
  // With both changes dropped nothing is pending, and synchronize counts that as success.
  EXPECT_TRUE(prefs->synchronize(kDomain));
  EXPECT_FALSE(fs::exists(file()));  // nothing was pending
}

TEST_F(PreferencesFiles, FailedWriteKeepsTheChangesForTheNextTry) {
  // Root may write anywhere, so the obstacles are ones rights cannot lift.
  const struct {
    const char* label;
    std::function<void()> block;
    std::function<void()> unblock;
  } cases[] = {
      {"a file where the folder should be", [this] { temp_.writeFile("config", "not a folder"); },
       [this] { fs::remove(temp_ / "config"); }},
      {"a folder where the file should be", [this] { fs::create_directories(file()); },
       [this] { fs::remove(file()); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case starts from a missing config folder, so a file from the previous case cannot leak
    // in.
    fs::remove_all(temp_ / "config");
    c.block();
    auto prefs = open();
    prefs->setValue("k", std::string("v"), kDomain);
    // The change must survive two failed tries in a row and still be written once unblock runs.
    EXPECT_FALSE(prefs->synchronize(kDomain));
    EXPECT_EQ(prefs->copyValue("k", kDomain), std::optional<Value>(std::string("v")));
    EXPECT_FALSE(prefs->synchronize(kDomain));
    c.unblock();
    EXPECT_TRUE(prefs->synchronize(kDomain));
    EXPECT_EQ(open()->copyValue("k", kDomain), std::optional<Value>(std::string("v")));
  }
}

TEST_F(PreferencesFiles, WriteErrorLeavesNoTraceAndKeepsTheChanges) {
  auto prefs = open();
  prefs->setValue("k", std::string(4096, 'v'), kDomain);
  // A file-size limit binds root too: the temporary file cannot be written
  // in full. Only the synchronize runs under it, so nothing else is hurt.
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // With SIGXFSZ ignored, a write past the limit fails with an error instead of ending the
  // process.
  auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  // 1024 bytes is a quarter of the 4096-byte value, so the property list cannot be written in
  // full.
  small.rlim_cur = 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  bool limited = prefs->synchronize(kDomain);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, oldHandler);

  EXPECT_FALSE(limited);
  // Neither the plist nor a partial temporary file is left. listFolder also gives an empty list if
  // the folder itself is missing.
  EXPECT_EQ(listFolder(dir()), std::vector<std::string>{});
  EXPECT_EQ(prefs->copyValue("k", kDomain), std::optional<Value>(std::string(4096, 'v')));
  EXPECT_TRUE(prefs->synchronize(kDomain));
  EXPECT_EQ(open()->copyValue("k", kDomain), std::optional<Value>(std::string(4096, 'v')));
}

TEST_F(PreferencesFiles, FileTooLargeToReadIsNotOverwritten) {
  fs::create_directories(dir());
  { std::ofstream(file()) << "<?xml"; }
  // This is one byte past the cap the property-list reader uses. resize_file pads the five written
  // bytes with zeros.
  const auto size = static_cast<std::uintmax_t>(kMaxPropertyFileBytes) + 1;
  fs::resize_file(file(), size);  // sparse: costs no disk
  auto prefs = open();
  EXPECT_EQ(prefs->copyValue("k", kDomain), std::nullopt);
  prefs->setValue("k", true, kDomain);
  // The unreadable file is not replaced: synchronize fails, the size is unchanged and the change
  // stays pending.
  EXPECT_FALSE(prefs->synchronize(kDomain));
  EXPECT_EQ(fs::file_size(file()), size);
  EXPECT_EQ(prefs->copyValue("k", kDomain), std::optional<Value>(true));
}

TEST_F(PreferencesFiles, CorruptFileReadsEmptyAndIsReplacedOnlyByChanges) {
  const struct {
    const char* label;
    std::string content;
  } cases[] = {
      {"empty", ""},
      {"not a property list", "hello, world\n"},
      {"cut short", "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>k</key><str"},
      {"an array", "<?xml version=\"1.0\"?><plist version=\"1.0\"><array><string>k</string></array></plist>"},
      {"a lone string", "<?xml version=\"1.0\"?><plist version=\"1.0\"><string>k</string></plist>"},
      {"binary, broken", std::string("bplist00\xd1\x01\x02", 11)},
      {"nested 300,000 deep",
       "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>k</key>" + [] {
         std::string deep;
         // This is 600,000 tags in all. Like every other case, the key must read as missing.
         for (int i = 0; i < 300000; ++i) deep += "<array>";
         for (int i = 0; i < 300000; ++i) deep += "</array>";
         return deep;
       }() + "</dict></plist>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(dir());
    temp_.writeFile("config/Preferences/" + std::string(kDomain) + ".plist", c.content);
    auto prefs = open();
    EXPECT_EQ(prefs->copyValue("k", kDomain), std::nullopt);
    // With nothing pending, synchronize succeeds without touching the unreadable file, so its
    // bytes match exactly.
    EXPECT_TRUE(prefs->synchronize(kDomain));
    EXPECT_EQ(readFile(file()), c.content);

    prefs->setValue("k", std::int64_t{3}, kDomain);
    EXPECT_TRUE(prefs->synchronize(kDomain));
    EXPECT_EQ(open()->copyValue("k", kDomain), std::optional<Value>(std::int64_t{3}));
  }
}

TEST_F(PreferencesFiles, EntriesOfOtherTypesAreKept) {
  temp_.writeFile("config/Preferences/" + std::string(kDomain) + ".plist",
                  "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>"
                  "<key>list</key><array><string>first</string><string>second</string></array>"
                  "<key>blob</key><data>AAEC</data>"
                  "</dict></plist>");
  auto prefs = open();
  // Arrays and data are not among Value's types, so copyValue gives nothing for them, yet a
  // synchronize must write them back unchanged.
  EXPECT_EQ(prefs->copyValue("list", kDomain), std::nullopt);
  prefs->setValue("k", true, kDomain);
  ASSERT_TRUE(prefs->synchronize(kDomain));
  std::string xml = readFile(file());
  EXPECT_TRUE(std::regex_search(xml, std::regex(R"(<key>list</key>\s*<array>\s*<string>first</string>\s*)"
                                                R"(<string>second</string>\s*</array>)")))
      << xml;
  EXPECT_TRUE(std::regex_search(xml, std::regex(R"(<key>blob</key>\s*<data>\s*AAEC\s*</data>)"))) << xml;
  EXPECT_EQ(open()->copyValue("k", kDomain), std::optional<Value>(true));
}

TEST_F(PreferencesFiles, ReadsTheBinaryForm) {
  // {"n": -5, "s": "x"} in the binary form.
  static const char kBinary[] =
      "\x62\x70\x6c\x69\x73\x74\x30\x30\xd2\x01\x03\x02\x04\x51\x6e\x13"
      "\xff\xff\xff\xff\xff\xff\xff\xfb\x51\x73\x51\x78\x08\x0d\x0f\x18"
      "\x1a\x00\x00\x00\x00\x00\x00\x01\x01\x00\x00\x00\x00\x00\x00\x00"
      "\x05\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
      "\x1c";
  // sizeof counts the literal's terminating NUL. That byte is dropped so the file holds only the
  // listed bytes.
  temp_.writeFile("config/Preferences/" + std::string(kDomain) + ".plist",
                  std::string_view(kBinary, sizeof kBinary - 1));
  auto prefs = open();
  EXPECT_EQ(prefs->copyValue("n", kDomain), std::optional<Value>(std::int64_t{-5}));
  EXPECT_EQ(prefs->copyValue("s", kDomain), std::optional<Value>(std::string("x")));
  // A write keeps the entries and turns the file into the XML form.
  prefs->setValue("t", 0.5, kDomain);
  ASSERT_TRUE(prefs->synchronize(kDomain));
  // rfind at position 0 matches only if the file starts with the XML declaration.
  EXPECT_EQ(readFile(file()).rfind("<?xml", 0), 0u);
  auto fresh = open();
  EXPECT_EQ(fresh->copyValue("n", kDomain), std::optional<Value>(std::int64_t{-5}));
  EXPECT_EQ(fresh->copyValue("t", kDomain), std::optional<Value>(0.5));
}

TEST_F(PreferencesFiles, DefaultFolderIsUnderTheConfigHome) {
  // No env::kPreferencesDir is set, so the folder falls back to Preferences under XDG_CONFIG_HOME.
  auto prefs = makePreferences(Environment({{"XDG_CONFIG_HOME", temp_ / "xdg"}}));
  prefs->setValue("k", std::int64_t{1}, kDomain);
  ASSERT_TRUE(prefs->synchronize(kDomain));
  EXPECT_TRUE(fs::is_regular_file(temp_ / ("xdg/Preferences/" + std::string(kDomain) + ".plist")));
}

// values() is the instance's current view, and stored() is what the last successful synchronize
// kept. A failed synchronize leaves stored() as it was but is still counted, so d shows two calls
// and other shows none.
TEST(FakePreferences, KeepsValuesCountsAndStoresOnSuccess) {
  FakePreferences prefs;
  prefs.setValue("a", std::int64_t{1}, "d");
  EXPECT_EQ(prefs.copyValue("a", "d"), std::optional<Value>(std::int64_t{1}));
  EXPECT_EQ(prefs.copyValue("a", "other"), std::nullopt);
  EXPECT_TRUE(prefs.stored("d").empty());
  EXPECT_TRUE(prefs.synchronize("d"));
  EXPECT_EQ(prefs.stored("d"), (FakePreferences::Values{{"a", std::int64_t{1}}}));

  prefs.setSynchronizeResult(false);
  // After the failed synchronize, values() has lost a but stored() still has it, because the
  // removal never reached the store.
  prefs.setValue("a", std::nullopt, "d");
  prefs.setValue("b", true, "d");
  EXPECT_FALSE(prefs.synchronize("d"));
  EXPECT_EQ(prefs.stored("d"), (FakePreferences::Values{{"a", std::int64_t{1}}}));
  EXPECT_EQ(prefs.values("d"), (FakePreferences::Values{{"b", true}}));
  EXPECT_EQ(prefs.synchronizeCount("d"), 2);
  EXPECT_EQ(prefs.synchronizeCount("other"), 0);
}

}  // namespace
}  // namespace platform
