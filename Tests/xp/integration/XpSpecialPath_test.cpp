/*
 * Tests XpPathUtil's special-folder lookups, its resource lookup beside the running program and
 * its display-path shortening. All of these run against temporary folders that the library reaches
 * through an environment handed to XpPlatformServices. Each fixture writes an XDG user-dirs file
 * under "config" and installs HOME, TMPDIR and XDG variables that point into its folder, then
 * clears the environment afterwards. The ellipsis tests share one lazily made folder set, because
 * the library builds its display tables once per process. Strings records the message keys that
 * the display code looks up.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <limits.h>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "IXpStringsManagersWrapper.h"
#include "TempDir.h"
#include "XpPathUtil.h"
#include "XpPlatformServices.h"
#include "platform/Environment.h"

namespace {

using XpPathUtil::pathtype;

bool isDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Uses lstat so that a dangling symbolic link still counts as present.
bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// Gives "" for a null buffer so that empty results compare equal to "".
std::string str(const XpStringT<char>& s) { return s.GetBuffer() != nullptr ? s.GetBuffer() : ""; }

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string executablePath() {
  char buffer[PATH_MAX];
  // One byte is held back from the buffer; readlink does not null-terminate, so only n bytes are
  // used, and a failure yields "".
  ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

// With no slash, find_last_of returns npos and substr returns the whole path.
std::string folderOf(const std::string& path) { return path.substr(0, path.find_last_of('/')); }

platform::Environment environmentIn(const TempDir& dir) {
  // TMPDIR ends with a slash, but the expected temporary folder has none, so the library must drop
  // it.
  return platform::Environment(std::map<std::string, std::string>{{"HOME", dir / "home"},
                                                                  {"TMPDIR", dir / "tmp/"},
                                                                  {"XDG_DATA_HOME", dir / "data"},
                                                                  {"XDG_CONFIG_HOME", dir / "config"}});
}

// Each test sees its own folders through the library's environment.
class XpSpecialPath : public ::testing::Test {
 protected:
  void SetUp() override {
    // Three forms of entry: Pictures goes through $HOME, Videos is an absolute path and Desktop
    // ends with a slash.
    dir_.writeFile("config/user-dirs.dirs",
                   "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n"
                   "XDG_VIDEOS_DIR=\"" + dir_ / "media/video" + "\"\n"
                   "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch/\"\n");
    XpPlatformServices::SetEnvironment(environmentIn(dir_));
  }
  void TearDown() override { XpPlatformServices::SetEnvironment(std::nullopt); }

  TempDir dir_;
};

TEST_F(XpSpecialPath, FoldersOfEachType) {
  struct Case {
    int type;
    const char* expected;  // below the test folder
  };
  // Types 6 and 7 are given as raw numbers and are expected to fall back to home.
  const Case cases[] = {
      {XpPathUtil::ptTemporary, "tmp"},
      {XpPathUtil::ptPictures, "home/Bilder"},
      {XpPathUtil::ptMovies, "media/video"},
      {XpPathUtil::ptMusic, "home/Music"},
      {XpPathUtil::ptHome, "home"},
      {XpPathUtil::ptDesktop, "home/Schreibtisch"},
      {6, "home"},
      {7, "home"},
      {XpPathUtil::ptAppSupport, "data"},
  };
  // Without create: where they belong, nothing made but the Application
  // Support folder.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(str(XpPathUtil::GetSpecialPath(static_cast<pathtype>(c.type), false)), dir_ / c.expected);
  }
  // Only home and tmp are checked, since the data folder may be made even without create.
  EXPECT_FALSE(exists(dir_ / "home"));
  EXPECT_FALSE(exists(dir_ / "tmp"));
  // With create: made.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(str(XpPathUtil::GetSpecialPath(static_cast<pathtype>(c.type), true)), dir_ / c.expected);
    // After the call with create, each folder must exist, and a later call without create must
    // give the same path.
    EXPECT_TRUE(isDirectory(dir_ / c.expected));
    EXPECT_EQ(str(XpPathUtil::GetSpecialPath(static_cast<pathtype>(c.type), false)), dir_ / c.expected);
  }
}

TEST_F(XpSpecialPath, SomethingInTheWayGivesNothingWhenCreating) {
  // Ordinary files sit where the Music and data folders belong, so creating those folders must
  // fail and each call must give "".
  dir_.writeFile("home/Music", "a file");
  dir_.writeFile("data", "a file");
  EXPECT_EQ(str(XpPathUtil::GetSpecialPath(XpPathUtil::ptMusic, true)), "");
  EXPECT_EQ(str(XpPathUtil::GetSpecialPath(XpPathUtil::ptAppSupport, true)), "");
  // The preference path lies below the blocked data folder, so it fails too.
  EXPECT_EQ(str(XpPathUtil::GetAppPreferencePath("", "Orvo", "Sub", true)), "");
}

TEST_F(XpSpecialPath, TheProgramsOwnFolderStandsForAPlainProgramsBundle) {
  // readlink of /proc/self/exe is Linux-specific; the assertion stops the test where it gives
  // nothing.
  std::string folder = folderOf(executablePath());
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(str(XpPathUtil::GetSpecialPath(XpPathUtil::ptAppBundle, false)), folder);
  EXPECT_EQ(str(XpPathUtil::GetSpecialPath(XpPathUtil::ptAppResources, false)), folder);
}

TEST_F(XpSpecialPath, FindsResourcesBesideThePlainProgram) {
  std::string exe = executablePath();
  std::string name = exe.substr(exe.find_last_of('/') + 1);
  // A resource with an extension, made for this test and taken away after.
  std::string resourceName = "xp-special-path-" + std::to_string(::getpid()) + ".txt";
  std::string resource = folderOf(exe) + "/" + resourceName;
  // The stream's state after the write records whether the file could be made.
  bool made = static_cast<bool>(std::ofstream(resource) << "resource");
  struct Removal {
    std::string path;
    // The destructor removes the file however the test leaves the scope, including on an early
    // return from a failed assertion.
    ~Removal() { std::remove(path.c_str()); }
  } removal{resource};

  struct Case {
    std::string asked;
    std::string expected;
    bool needsResource;
  };
  const Case cases[] = {
      {resourceName, resource, true},
      {"/any/folder/" + resourceName, resource, true},  // only the name counts
      {name, exe, false},
      {"no-such-resource.txt", "", false},
      {"no-such-resource", "", false},
      {"", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.asked);
    // The program's folder may not be writable for the user running the tests.
    if (c.needsResource && !made) continue;
    EXPECT_EQ(str(XpPathUtil::FindApplicationSpecifiedFile(c.asked.c_str())), c.expected);
  }
}

// A fresh account has no data folder yet: it is made, private to the user
// as are missing folders above it, whether or not creation was asked for.
// One that is there keeps its permissions.
TEST_F(XpSpecialPath, ApplicationSupportIsMadeWhenMissing) {
  struct Case {
    const char* dataHome;  // below the test folder; empty: not set
    const char* expected;
    std::vector<std::string> made;
  };
  const Case cases[] = {
      {"data", "data", {"data"}},
      {"deep/er/data", "deep/er/data", {"deep", "deep/er", "deep/er/data"}},
      {"", "home/.local/share", {"home/.local", "home/.local/share"}},
  };
  // Each case runs with and without create, because the data folder must be made either way.
  for (bool create : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.dataHome << (create ? " create" : ""));
      TempDir root;
      std::map<std::string, std::string> vars{{"HOME", root / "home"}};
      // An empty dataHome leaves XDG_DATA_HOME unset, so the library must fall back to
      // home/.local/share.
      if (c.dataHome[0] != '\0') vars["XDG_DATA_HOME"] = root / c.dataHome;
      root.makeDir("home");
      // Home is set to 0755 so that the later check can show it was left alone rather than made
      // private.
      ASSERT_EQ(::chmod((root / "home").c_str(), 0755), 0);
      XpPlatformServices::SetEnvironment(platform::Environment(vars));
      EXPECT_EQ(str(XpPathUtil::GetSpecialPath(XpPathUtil::ptAppSupport, create)), root / c.expected);
      for (const std::string& made : c.made) {
        struct stat st {};
        ASSERT_EQ(::stat((root / made).c_str(), &st), 0) << made;
        EXPECT_TRUE(S_ISDIR(st.st_mode)) << made;
        // The 07777 mask keeps the permission, setuid, setgid and sticky bits and drops the
        // file-type bits.
        EXPECT_EQ(st.st_mode & 07777, 0700u) << made;
      }
      struct stat home {};
      ASSERT_EQ(::stat((root / "home").c_str(), &home), 0);
      EXPECT_EQ(home.st_mode & 07777, 0755u);
    }
  }
}

TEST_F(XpSpecialPath, PreferencePathsBelowApplicationSupport) {
  // A fresh account: made down to the last folder when asked, else only
  // the data folder.
  EXPECT_EQ(str(XpPathUtil::GetAppPreferencePath("ignored", "Orvo", "Tessel", true)), dir_ / "data/Orvo/Tessel");
  EXPECT_TRUE(isDirectory(dir_ / "data/Orvo/Tessel"));
  EXPECT_EQ(str(XpPathUtil::GetAppPreferencePath("", "Other", "Sub", false)), dir_ / "data/Other/Sub");
  // Without create, only the data folder is made, not the "Other" folder below it.
  EXPECT_FALSE(exists(dir_ / "data/Other"));
  // An empty last name gives the folder one level up.
  EXPECT_EQ(str(XpPathUtil::GetAppPreferencePath("ignored", "Orvo", "", true)), dir_ / "data/Orvo");
}

// A strings manager with one text, recording the keys asked for.
class Strings : public IXpStringsManagersWrapper {
 public:
  // Records every key it is asked for; only the missing-drive key has real text, and any other key
  // gives "?".
  XpStringT<char> GetMessageString(const char* key) override {
    keys.emplace_back(key);
    return std::string(key) == "Messages/DataBase/NotDriveExists" ? "Drive missing" : "?";
  }
  std::vector<std::string> keys;
};

TEST(XpDisplayPath, DriveFormsAndFinalSeparators) {
  Strings strings;
  struct Case {
    const char* path;
    bool withStrings;
    const char* expected;
  };
  const Case cases[] = {
      {"<E>/photos/2024/", true, "Drive missing/photos/2024"},
      {"<E>/photos", true, "Drive missing/photos"},
      {"<E>/", true, "Drive missing"},
      {"<E>", true, "Drive missing"},
      {"<no close/x/", true, "Drive missing<no close/x"},
      {"<E>/photos/", false, "<E>/photos"},
      {"C:", true, "C:/"},
      {"C:/", true, "C:/"},
      {"C:/x/", true, "C:/x"},
      {"/a/b/", true, "/a/b"},
      {"/a/b//", false, "/a/b/"},
      {"/a/b", false, "/a/b"},
      {"", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    strings.keys.clear();
    EXPECT_EQ(str(XpPathUtil::GetDisplayPathEx(c.path, c.withStrings ? &strings : nullptr, false)), c.expected);
    // Only paths starting with '<' that have a strings manager should look up a text, and exactly
    // once.
    bool drive = c.withStrings && c.path[0] == '<';
    EXPECT_EQ(strings.keys, drive ? std::vector<std::string>{"Messages/DataBase/NotDriveExists"}
                                  : std::vector<std::string>{});
  }
}

// The display tables are filled once per process, so every test that
// shortens paths shares one set of folders, made at the first use.
const TempDir& ellipsisFolders() {
  // Function-local statics are set up once, even when several threads arrive together, and the
  // folder lasts until the process exits.
  static TempDir dir;
  // The lambda writes the user-dirs file only on the first call.
  static bool written = [] {
    dir.writeFile("config/user-dirs.dirs",
                  "XDG_PICTURES_DIR=\"$HOME/pics\"\n"
                  "XDG_MUSIC_DIR=\"" + dir / "media/music" + "\"\n"
                  "XDG_DESKTOP_DIR=\"$HOME/desktop\"\n");
    return true;
  }();
  (void)written;
  return dir;
}

class XpEllipsisPath : public ::testing::Test {
 protected:
  // Every test in this fixture sees the same shared folders.
  void SetUp() override { XpPlatformServices::SetEnvironment(environmentIn(ellipsisFolders())); }
  void TearDown() override { XpPlatformServices::SetEnvironment(std::nullopt); }
};

TEST_F(XpEllipsisPath, LeadingFoldersInTheirOrder) {
  const std::string root = ellipsisFolders().path();
  const std::string home = root + "/home";
  struct Case {
    std::string path;
    std::string expected;
  };
  // Upper-case input shows which entry matched: the result carries the
  // matching entry's own spelling.
  const Case cases[] = {
      {upper(home) + "/PICS/a.jpg", home + "/pics/a.jpg"},           // Pictures before home
      {upper(home) + "/Docs/x.txt", home + "/Docs/x.txt"},           // home's name + the rest
      {upper(home) + "/DESKTOP/x.txt", home + "/DESKTOP/x.txt"},     // home before Desktop
      {upper(root) + "/MEDIA/MUSIC/song", root + "/media/music/song"},  // outside home
      {upper(home), home},
      {upper(home) + "x/y", upper(home) + "x/y"},                    // whole components only
      {"/elsewhere/file", "/elsewhere/file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(str(XpPathUtil::GetEllipsisDisplayPath(c.path.c_str())), c.expected);
  }
  // With true, the path is matched against the tables and takes home's spelling; with false, only
  // the final slash is removed.
  EXPECT_EQ(str(XpPathUtil::GetDisplayPathEx((upper(home) + "/Docs/").c_str(), nullptr, true)), home + "/Docs");
  EXPECT_EQ(str(XpPathUtil::GetDisplayPathEx((upper(home) + "/Docs/").c_str(), nullptr, false)),
            upper(home) + "/Docs");
}

TEST_F(XpEllipsisPath, ThreadsMayMakeTheFirstCallTogether) {
  // Run alone (as the test runner does), this is the process's first call.
  const std::string home = ellipsisFolders().path() + "/home";
  const std::string asked = upper(home) + "/Docs/x.txt";
  // Each thread writes only its own element of results, so the vector needs no lock.
  constexpr int kThreads = 8;
  std::vector<std::string> results(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] { results[i] = str(XpPathUtil::GetEllipsisDisplayPath(asked.c_str())); });
  }
  for (auto& t : threads) t.join();
  // Every thread must see the fully built tables.
  for (const auto& r : results) EXPECT_EQ(r, home + "/Docs/x.txt");
}

}  // namespace
