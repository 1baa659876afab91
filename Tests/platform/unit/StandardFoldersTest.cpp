/*
 * Tests how makeStandardFolders works out the five user folders from an Environment and an
 * optional user-dirs.dirs file, and how folder() hands out, creates or refuses them. Each test
 * builds a TempDir with a fake home and config folder, points HOME and XDG_CONFIG_HOME into it,
 * and writes the file where needed. location() only names the path, while folder() returns an
 * existing directory or, with create set, makes it first. A table of cases covers the file's
 * syntax, and separate tests cover the config folder fallback, rereading after edits, modes of new
 * folders, and paths blocked by files or links.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>

#include "FakeStandardFolders.h"
#include "TempDir.h"
#include "platform/Environment.h"
#include "platform/StandardFolders.h"

namespace platform {
namespace {

using Kind = StandardFolders::Kind;
// Index i here must match folders[i] in Case, so the order has to stay Pictures, Movies, Music,
// Documents, Desktop.
constexpr Kind kAllKinds[] = {Kind::Pictures, Kind::Movies, Kind::Music, Kind::Documents, Kind::Desktop};

// stat follows symbolic links, so a link to a directory counts as one; a missing path makes stat
// fail and gives false.
bool isDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// "@HOME@" and "@TMP@" in a text stand for the test's home and temporary folder.
std::string expand(std::string text, const TempDir& dir) {
  for (auto [token, value] : {std::pair<std::string, std::string>{"@HOME@", dir / "home"},
                              std::pair<std::string, std::string>{"@TMP@", dir.path()}}) {
    // The search resumes after the inserted value, so a value that happens to contain the token is
    // not expanded again; for example "@TMP@/x" with path "/t/q" becomes "/t/q/x" and the next
    // search starts at "/x".
    for (auto at = text.find(token); at != std::string::npos; at = text.find(token, at + value.size())) {
      text.replace(at, token.size(), value);
    }
  }
  return text;
}

// Only HOME and XDG_CONFIG_HOME are set, both inside the temporary folder, so the file is looked
// up at config/user-dirs.dirs there and nothing outside it is read or made.
Environment testEnvironment(const TempDir& dir) {
  return Environment(std::map<std::string, std::string>{{"HOME", dir / "home"}, {"XDG_CONFIG_HOME", dir / "config"}});
}

struct Case {
  const char* what;
  // A null pointer writes no file, while "" writes an empty one; the first two cases rely on this
  // difference.
  const char* userDirs;  // nullptr: no file
  // Expected folders, in the order Pictures, Movies, Music, Documents, Desktop.
  const char* folders[5];
};

// Movies defaults to a folder named Videos, not Movies.
constexpr const char* kDefaults[5] = {"@HOME@/Pictures", "@HOME@/Videos", "@HOME@/Music", "@HOME@/Documents",
                                      "@HOME@/Desktop"};

// In the file text, $HOME is the variable the parser must understand, while @HOME@ and @TMP@ are
// expanded to absolute paths before the file is written.
const Case kCases[] = {
    {"no file", nullptr, {kDefaults[0], kDefaults[1], kDefaults[2], kDefaults[3], kDefaults[4]}},
    {"empty file", "", {kDefaults[0], kDefaults[1], kDefaults[2], kDefaults[3], kDefaults[4]}},
    {"all five below home",
     "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
     "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n"
     "XDG_VIDEOS_DIR=\"$HOME/Filme\"\n"
     "XDG_MUSIC_DIR=\"$HOME/Musik\"\n"
     "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n",
     {"@HOME@/Bilder", "@HOME@/Filme", "@HOME@/Musik", "@HOME@/Dokumente", "@HOME@/Schreibtisch"}},
    {"absolute paths, trailing slashes dropped",
     "XDG_MUSIC_DIR=\"@TMP@/media/music\"\nXDG_VIDEOS_DIR=\"@TMP@/media/video//\"\n",
     {kDefaults[0], "@TMP@/media/video", "@TMP@/media/music", kDefaults[3], kDefaults[4]}},
    {"set to home itself means disabled",
     "XDG_PICTURES_DIR=\"$HOME\"\nXDG_VIDEOS_DIR=\"$HOME/\"\nXDG_MUSIC_DIR=\"@HOME@\"\n",
     {kDefaults[0], kDefaults[1], kDefaults[2], kDefaults[3], kDefaults[4]}},
    {"relative paths are ignored",
     "XDG_PICTURES_DIR=\"Pictures2\"\nXDG_VIDEOS_DIR=\"./Clips\"\nXDG_MUSIC_DIR=\"\"\n",
     {kDefaults[0], kDefaults[1], kDefaults[2], kDefaults[3], kDefaults[4]}},
    {"shell forms other than the quoted one are ignored",
     "XDG_PICTURES_DIR=$HOME/Unquoted\n"
     "XDG_VIDEOS_DIR=\"${HOME}/Braced\"\n"
     "XDG_MUSIC_DIR=\"$HOME/$USER/Music\"\n"
     "XDG_DOCUMENTS_DIR=\"$HOMEDIR/Docs\"\n"
     "XDG_DOCUMENTS_DIR=\"$HOME/`id`\"\n"
     "XDG_DOCUMENTS_DIR=\"$HOME/Unclosed\n"
     "XDG_DOCUMENTS_DIR=\"$HOME/Trailing\" more\n"
     "XDG_DOCUMENTS_DIR='$HOME/Single'\n"
     "XDG_DOCUMENTS_DIR = \"$HOME/Spaced\"\n"
     "export XDG_DOCUMENTS_DIR=\"$HOME/Exported\"\n",
     {kDefaults[0], kDefaults[1], kDefaults[2], kDefaults[3], kDefaults[4]}},
    {"comments",
     "# XDG_PICTURES_DIR=\"$HOME/Commented\"\n"
     "   # XDG_VIDEOS_DIR=\"$HOME/Indented\"\n"
     "XDG_MUSIC_DIR=\"$HOME/Tunes\"   # after the value\n"
     "XDG_DOCUMENTS_DIR=\"$HOME/Papers\"#close\n",
     {kDefaults[0], kDefaults[1], "@HOME@/Tunes", "@HOME@/Papers", kDefaults[4]}},
    {"escapes, spaces, leading blanks, CRLF",
     "  XDG_PICTURES_DIR=\"$HOME/My \\\"Best\\\" Shots\"\r\n"
     "\tXDG_VIDEOS_DIR=\"$HOME/back\\\\slash\"\n"
     "XDG_MUSIC_DIR=\"$HOME/dollar\\$sign\"\n",
     {"@HOME@/My \"Best\" Shots", "@HOME@/back\\slash", "@HOME@/dollar$sign", kDefaults[3], kDefaults[4]}},
    {"the last usable line wins, unusable ones do not clear it",
     "XDG_PICTURES_DIR=\"$HOME/First\"\nXDG_PICTURES_DIR=\"$HOME/Second\"\nXDG_PICTURES_DIR=\"relative\"\n",
     {"@HOME@/Second", kDefaults[1], kDefaults[2], kDefaults[3], kDefaults[4]}},
    {"names are exact",
     "xdg_pictures_dir=\"$HOME/Lower\"\nXDG_PICTURES_DIRS=\"$HOME/Plural\"\nXDG_MOVIES_DIR=\"$HOME/Movies\"\n",
     {kDefaults[0], kDefaults[1], kDefaults[2], kDefaults[3], kDefaults[4]}},
};

TEST(StandardFolders, UserDirsTable) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    // The file text is expanded too, so @TMP@ and @HOME@ lines reach the parser as absolute paths.
    if (c.userDirs != nullptr) dir.writeFile("config/user-dirs.dirs", expand(c.userDirs, dir));
    auto folders = makeStandardFolders(testEnvironment(dir));
    for (int i = 0; i < 5; ++i) {
      std::string expected = expand(c.folders[i], dir);
      // Where it belongs is known before it exists, and does not make it.
      EXPECT_EQ(folders->location(kAllKinds[i]), expected) << "kind " << i;
      // This check has to come before folder() below, because location() must not create anything
      // and folder(create) must create exactly this path.
      EXPECT_FALSE(std::filesystem::exists(expected)) << expected;
      EXPECT_EQ(folders->folder(kAllKinds[i], true), expected) << "kind " << i;
      EXPECT_TRUE(isDirectory(expected)) << expected;
    }
  }
}

// An unset, empty or relative XDG_CONFIG_HOME is ignored in favour of HOME/.config, and only the
// absolute one at the end picks the elsewhere file.
TEST(StandardFolders, ConfigurationFolderFallsBackToDotConfig) {
  TempDir dir;
  dir.writeFile("home/.config/user-dirs.dirs", "XDG_MUSIC_DIR=\"$HOME/FromDotConfig\"\n");
  dir.writeFile("elsewhere/user-dirs.dirs", "XDG_MUSIC_DIR=\"$HOME/FromElsewhere\"\n");
  for (const char* configHome : {static_cast<const char*>(nullptr), "", "relative/config"}) {
    std::map<std::string, std::string> vars{{"HOME", dir / "home"}};
    if (configHome != nullptr) vars["XDG_CONFIG_HOME"] = configHome;
    auto folders = makeStandardFolders(Environment(vars));
    EXPECT_EQ(folders->folder(Kind::Music, true), dir / "home/FromDotConfig") << (configHome ? configHome : "unset");
  }
  auto folders = makeStandardFolders(
      Environment(std::map<std::string, std::string>{{"HOME", dir / "home"}, {"XDG_CONFIG_HOME", dir / "elsewhere"}}));
  EXPECT_EQ(folders->folder(Kind::Music, true), dir / "home/FromElsewhere");
}

// The object is made before the file exists, so the second answer shows the file is read again on
// later calls and not only once.
TEST(StandardFolders, ChangesToTheFileAreSeen) {
  TempDir dir;
  auto folders = makeStandardFolders(testEnvironment(dir));
  EXPECT_EQ(folders->folder(Kind::Documents, true), dir / "home/Documents");
  dir.writeFile("config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Moved\"\n");
  EXPECT_EQ(folders->folder(Kind::Documents, true), dir / "home/Moved");
}

TEST(StandardFolders, CreateMakesMissingFoldersPrivately) {
  TempDir dir;
  dir.writeFile("config/user-dirs.dirs", "XDG_PICTURES_DIR=\"$HOME/a/b/Pictures\"\n");
  auto folders = makeStandardFolders(testEnvironment(dir));

  // Without create a missing folder is not there to give, and is not made.
  EXPECT_EQ(folders->folder(Kind::Pictures, false), std::nullopt);
  // A folder(false) call made nothing at all, not even the home folder above it.
  EXPECT_FALSE(std::filesystem::exists(dir / "home"));

  // Under umask 022 a plain mkdir would give 0755, so 0700 on every level, home included, shows
  // the mode is set narrower than the umask allows; the old umask is put back straight away.
  mode_t old = ::umask(022);
  auto made = folders->folder(Kind::Pictures, true);
  ::umask(old);
  ASSERT_EQ(made, dir / "home/a/b/Pictures");
  for (const char* level : {"home", "home/a", "home/a/b", "home/a/b/Pictures"}) {
    struct stat st {};
    ASSERT_EQ(::stat((dir / level).c_str(), &st), 0) << level;
    EXPECT_TRUE(S_ISDIR(st.st_mode)) << level;
    EXPECT_EQ(st.st_mode & 0777, 0700u) << level;
  }
  // Existing folders are given as they are, with or without create.
  EXPECT_EQ(folders->folder(Kind::Pictures, false), made);
  EXPECT_EQ(folders->folder(Kind::Pictures, true), made);
  // An existing folder keeps its mode.
  std::string music = dir.makeDir("home/Music");
  // After this chmod the folder is already there, so folder(create) must return it and leave 0755
  // as it is.
  ASSERT_EQ(::chmod(music.c_str(), 0755), 0);
  EXPECT_EQ(folders->folder(Kind::Music, true), music);
  struct stat st {};
  ASSERT_EQ(::stat(music.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
}

// Pictures is a plain file, Music has a plain file as its parent, Documents is a link to a real
// folder and Videos is a link to nothing.
TEST(StandardFolders, SomethingElseInTheWayGivesNothing) {
  TempDir dir;
  dir.writeFile("config/user-dirs.dirs", "XDG_MUSIC_DIR=\"$HOME/blocked/Music\"\n");
  std::string file = dir.writeFile("home/Pictures", "a file, not a folder");
  dir.writeFile("home/blocked", "a file where a parent should be");
  dir.makeDir("home/real");
  ASSERT_EQ(::symlink((dir / "home/real").c_str(), (dir / "home/Documents").c_str()), 0);
  ASSERT_EQ(::symlink((dir / "home/nowhere").c_str(), (dir / "home/Videos").c_str()), 0);

  auto folders = makeStandardFolders(testEnvironment(dir));
  for (bool create : {false, true}) {
    EXPECT_EQ(folders->folder(Kind::Pictures, create), std::nullopt) << create;
    EXPECT_EQ(folders->folder(Kind::Music, create), std::nullopt) << create;
    // A link to a folder is that folder.
    EXPECT_EQ(folders->folder(Kind::Documents, create), dir / "home/Documents") << create;
    // A dangling link is not replaced by a folder.
    EXPECT_EQ(folders->folder(Kind::Movies, create), std::nullopt) << create;
  }
  // Neither the blocking file nor the dangling link's target was turned into a folder.
  EXPECT_FALSE(isDirectory(file));
  EXPECT_FALSE(std::filesystem::exists(dir / "home/nowhere"));
}

// Clearing a kind after set makes it give nothing, and only the two folder() calls are recorded,
// with their create flag, while the location() calls add no entries.
TEST(FakeStandardFolders, GivesTheSetFoldersAndRecordsCalls) {
  FakeStandardFolders fake;
  fake.set(Kind::Music, "/m");
  fake.set(Kind::Pictures, "/p");
  fake.clear(Kind::Pictures);
  EXPECT_EQ(fake.folder(Kind::Music, true), "/m");
  EXPECT_EQ(fake.folder(Kind::Pictures, false), std::nullopt);
  EXPECT_EQ(fake.location(Kind::Music), "/m");
  EXPECT_EQ(fake.location(Kind::Pictures), std::nullopt);
  ASSERT_EQ(fake.calls().size(), 2u);
  EXPECT_EQ(fake.calls()[0].kind, Kind::Music);
  EXPECT_TRUE(fake.calls()[0].create);
  EXPECT_EQ(fake.calls()[1].kind, Kind::Pictures);
  EXPECT_FALSE(fake.calls()[1].create);
}

}  // namespace
}  // namespace platform
