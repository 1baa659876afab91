/*
 * Checks LoginItems, which registers an application bundle to start at login by writing a desktop
 * entry into the autostart folder named by the environment. Helpers build fake bundles (an
 * Info.plist plus an executable script) in a TempDir. Others read the written entry back, undo its
 * string escapes and split its Exec value as a launcher would, so each test can compare the result
 * with the bundle's real executable path. Tests cover the exact entry and its file mode, repeated
 * adding, name fallback, awkward characters, relative paths, bundles and folders that must be
 * refused, a folder the user may not write, and the FakeLoginItems double.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "FakeLoginItems.h"
#include "TempDir.h"
#include "platform/Environment.h"
#include "platform/LoginItems.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

constexpr const char* kIdentifier = "jp.co.orvo.TesselDezerudav";

// Escapes only the three characters that would break element text, e.g. "A<B&C" gives
// "A&lt;B&amp;C"; quotes need no escape outside attributes.
std::string xmlEscaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '&') out += "&amp;";
    else if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else out += c;
  }
  return out;
}

// The defaults describe a usable bundle; each test changes only the field it is about.
struct DemoBundle {
  std::string identifier = kIdentifier;  // empty: none
  std::string name;                      // CFBundleName; empty: none
  std::string executable = "TesselDezerudav";
  bool executablePresent = true;
};

// Makes "<relative>" as an application bundle; returns its full path.
std::string makeBundle(const TempDir& dir, const std::string& relative, const DemoBundle& b) {
  // Each key is written only when its value is non-empty, so a cleared field yields a plist that
  // lacks that key altogether.
  std::string info = "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>";
  if (!b.identifier.empty()) info += "<key>CFBundleIdentifier</key><string>" + xmlEscaped(b.identifier) + "</string>";
  if (!b.name.empty()) info += "<key>CFBundleName</key><string>" + xmlEscaped(b.name) + "</string>";
  info += "<key>CFBundleExecutable</key><string>" + xmlEscaped(b.executable) + "</string></dict></plist>";
  dir.writeFile(relative + "/Contents/Info.plist", info);
  // The executable is a tiny shell script that everyone may run; leaving it out gives a bundle
  // whose Info.plist names a file that is not there.
  if (b.executablePresent) {
    std::string exe = dir.writeFile(relative + "/Contents/MacOS/" + b.executable, "#!/bin/sh\n");
    ::chmod(exe.c_str(), 0755);
  }
  return dir / relative;
}

std::string readFile(const std::string& path) {
  // Binary mode keeps the bytes exactly as written, so they compare exactly with the expected
  // text.
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> listing(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  // With the error_code overload a missing folder or a plain file yields an empty list instead of
  // throwing; sorting makes comparisons independent of directory order.
  for (const auto& entry : fs::directory_iterator(folder, ec)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::unique_ptr<LoginItems> loginItemsIn(const std::string& folder) {
  // The environment holds only the autostart folder, so nothing from the test's own environment
  // can redirect the entry.
  return makeLoginItems(Environment(std::map<std::string, std::string>{{env::kAutostartDir, folder}}));
}

// The value of `key` in the entry's group, with the string escapes undone.
std::optional<std::string> entryValue(const std::string& content, const std::string& key) {
  std::istringstream in(content);
  std::string line;
  while (std::getline(in, line)) {
    // rfind at position 0 is a prefix test on "key=", so key "Name" does not match a line such as
    // "NameX=...".
    if (line.rfind(key + "=", 0) != 0) continue;
    std::string raw = line.substr(key.size() + 1), value;
    for (std::size_t i = 0; i < raw.size(); ++i) {
      // A backslash as the last character has nothing to escape and is kept as it is.
      if (raw[i] != '\\' || i + 1 == raw.size()) {
        value += raw[i];
        continue;
      }
      char e = raw[++i];
      // Backslash followed by s, n, t or r becomes space, newline, tab or carriage return; any
      // other escaped character stands for itself, so a backslash pair gives one backslash.
      value += e == 's' ? ' ' : e == 'n' ? '\n' : e == 't' ? '\t' : e == 'r' ? '\r' : e;
    }
    return value;
  }
  return std::nullopt;
}

// The arguments of an Exec value (string escapes already undone), read as
// a launcher does: double-quoted arguments with \" \` \$ \\ inside, "%%"
// for a literal '%'.
std::vector<std::string> execArguments(const std::string& exec) {
  std::vector<std::string> args;
  std::string current;
  // inArg records that an argument has begun, so a pair of quotes with nothing between still
  // yields one empty argument while runs of spaces yield none.
  bool inArg = false, quoted = false;
  for (std::size_t i = 0; i < exec.size(); ++i) {
    char c = exec[i];
    if (quoted) {
      if (c == '"') {
        quoted = false;
      } else if (c == '\\' && i + 1 < exec.size()) {
        // Inside quotes a backslash keeps the next character literally, whatever it is.
        current += exec[++i];
      } else {
        current += c;
      }
    } else if (c == ' ') {
      if (inArg) args.push_back(current);
      current.clear();
      inArg = false;
    } else if (c == '"') {
      quoted = inArg = true;
    } else if (c == '%' && i + 1 < exec.size() && exec[i + 1] == '%') {
      current += exec[++i];
      inArg = true;
    } else {
      current += c;
      inArg = true;
    }
  }
  if (inArg) args.push_back(current);
  return args;
}

TEST(LoginItems, WritesOneDesktopEntryNamedByTheIdentifier) {
  TempDir dir;
  std::string autostart = dir.makeDir("autostart");
  DemoBundle demo;
  demo.name = "Tessel Dezerudav";
  std::string app = makeBundle(dir, "Applications/Tessel Dezerudav.app", demo);
  auto items = loginItemsIn(autostart);

  ASSERT_TRUE(items->addGlobalLoginItem(app));
  std::string entryPath = autostart + "/" + kIdentifier + ".desktop";
  std::string content = readFile(entryPath);
  // The entry is compared whole: a fixed six-line layout whose Exec value is the bundle's
  // executable path in quotes.
  EXPECT_EQ(content,
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Tessel Dezerudav\n"
            "Exec=\"" + app + "/Contents/MacOS/TesselDezerudav\"\n"
            "X-GNOME-Autostart-enabled=true\n"
            "NoDisplay=false\n");
  struct stat st {};
  ASSERT_EQ(::stat(entryPath.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u) << "every user's session must read it";

  // Twice: still one entry, the same one.
  ASSERT_TRUE(items->addGlobalLoginItem(app));
  // Adding again must neither make a second file nor change the existing bytes.
  EXPECT_EQ(listing(autostart), std::vector<std::string>{std::string(kIdentifier) + ".desktop"});
  EXPECT_EQ(readFile(entryPath), content);

  // A stale entry (an older place of the application) is replaced.
  dir.writeFile("autostart/" + std::string(kIdentifier) + ".desktop", "[Desktop Entry]\nExec=/old/place\n");
  // The entry's file name comes from the identifier, so the stale file is overwritten in place
  // rather than joined by a second one.
  ASSERT_TRUE(items->addGlobalLoginItem(app));
  EXPECT_EQ(readFile(entryPath), content);
  EXPECT_EQ(listing(autostart).size(), 1u);
}

TEST(LoginItems, NameFallsBackToTheBundleFolder) {
  TempDir dir;
  std::string autostart = dir.makeDir("autostart");
  std::string app = makeBundle(dir, "Plain Name.app", DemoBundle{});
  // The trailing slash must not leave the name empty: with no CFBundleName the name is the bundle
  // folder's name without ".app".
  ASSERT_TRUE(loginItemsIn(autostart)->addGlobalLoginItem(app + "/"));
  std::string content = readFile(autostart + "/" + kIdentifier + ".desktop");
  EXPECT_EQ(entryValue(content, "Name"), "Plain Name");
  EXPECT_EQ(entryValue(content, "Exec"), "\"" + app + "/Contents/MacOS/TesselDezerudav\"");
}

TEST(LoginItems, ExecQuotesAwkwardPaths) {
  struct Case {
    const char* folder;      // bundle folder below the temporary folder
    const char* executable;  // name in Contents/MacOS
    const char* rawExec;     // expected Exec line after "<tmp>/", nullptr: only check the round trip
  };
  // Worked example for the first case: the path holds quotes, so Exec is quoted and each quote
  // becomes backslash-quote. That backslash is itself string-escaped to two in the file, giving
  // Say \\"Hi\\" followed by the closing quote. The 100% case has nothing that needs quoting, so
  // it is written bare with only the percent doubled.
  const Case cases[] = {
      {"Space Name.app", "Say \"Hi\"", "Space Name.app/Contents/MacOS/Say \\\\\"Hi\\\\\"\""},
      {"plain.app", "run", nullptr},
      {"dollar$`tick`.app", "back\\slash", "dollar\\\\$\\\\`tick\\\\`.app/Contents/MacOS/back\\\\\\\\slash\""},
      {"100%.app", "x", "100%%.app/Contents/MacOS/x"},
      {"semi;colon&(paren)#~.app", "quote'single", nullptr},
      {"tab\there.app", "new\nline", nullptr},
      {"日本語.app", "実行", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    TempDir dir;
    std::string autostart = dir.makeDir("autostart");
    DemoBundle demo;
    demo.executable = c.executable;
    std::string app = makeBundle(dir, c.folder, demo);
    ASSERT_TRUE(loginItemsIn(autostart)->addGlobalLoginItem(app));
    std::string content = readFile(autostart + "/" + kIdentifier + ".desktop");
    std::string executable = app + "/Contents/MacOS/" + c.executable;

    if (c.rawExec != nullptr) {
      std::string rawExec = c.rawExec;
      // Quoted cases start with the opening quote before the folder.
      std::string expected = rawExec.back() == '"' ? "Exec=\"" + dir.path() + "/" + rawExec : "Exec=" + dir.path() + "/" + rawExec;
      EXPECT_NE(content.find("\n" + expected + "\n"), std::string::npos) << content;
    }
    // The entry stays one line per key whatever the path holds.
    EXPECT_EQ(std::count(content.begin(), content.end(), '\n'), 6) << content;
    // Undoing the string escapes and then the Exec quoting must give back exactly the executable
    // path, as a single argument, in every case.
    auto exec = entryValue(content, "Exec");
    ASSERT_TRUE(exec.has_value()) << content;
    EXPECT_EQ(execArguments(*exec), std::vector<std::string>{executable}) << *exec;
  }
}

TEST(LoginItems, RelativeBundlePathBecomesAbsolute) {
  TempDir dir;
  std::string autostart = dir.makeDir("autostart");
  std::string app = makeBundle(dir, "apps/Rel.app", DemoBundle{});
  std::string cwd = fs::current_path().string();
  // The relative name only means something against this working folder. The old folder is restored
  // before any ASSERT can return early and leave later tests running elsewhere.
  ASSERT_EQ(::chdir((dir / "apps").c_str()), 0);
  bool added = loginItemsIn(autostart)->addGlobalLoginItem("Rel.app");
  ASSERT_EQ(::chdir(cwd.c_str()), 0);
  ASSERT_TRUE(added);
  auto exec = entryValue(readFile(autostart + "/" + kIdentifier + ".desktop"), "Exec");
  ASSERT_TRUE(exec.has_value());
  EXPECT_EQ(execArguments(*exec), std::vector<std::string>{app + "/Contents/MacOS/TesselDezerudav"});
}

TEST(LoginItems, UnusableBundlesAddNothing) {
  struct Case {
    const char* what;
    DemoBundle bundle;
  };
  DemoBundle noIdentifier;
  noIdentifier.identifier.clear();
  DemoBundle noExecutable;
  noExecutable.executablePresent = false;
  DemoBundle escapingIdentifier;
  escapingIdentifier.identifier = "../escaped";
  DemoBundle slashIdentifier;
  slashIdentifier.identifier = "jp/co";
  DemoBundle hiddenIdentifier;
  hiddenIdentifier.identifier = ".hidden";
  const Case cases[] = {{"no identifier", noIdentifier},
                        {"no executable", noExecutable},
                        {"identifier leaving the folder", escapingIdentifier},
                        {"identifier with a slash", slashIdentifier},
                        {"hidden file name", hiddenIdentifier}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    // The autostart folder sits one level down, so an entry escaping upward through "../escaped"
    // would show up in "sub".
    std::string autostart = dir.makeDir("sub/autostart");
    std::string app = makeBundle(dir, "X.app", c.bundle);
    EXPECT_FALSE(loginItemsIn(autostart)->addGlobalLoginItem(app));
    EXPECT_TRUE(listing(autostart).empty());
    // "sub" must still hold only the autostart folder, with nothing written beside it.
    EXPECT_EQ(listing(dir / "sub"), std::vector<std::string>{"autostart"});
  }
  TempDir dir;
  std::string autostart = dir.makeDir("autostart");
  // A bundle that does not exist and an empty path are refused as well.
  EXPECT_FALSE(loginItemsIn(autostart)->addGlobalLoginItem(dir / "Missing.app"));
  EXPECT_FALSE(loginItemsIn(autostart)->addGlobalLoginItem(""));
  EXPECT_TRUE(listing(autostart).empty());
}

TEST(LoginItems, UnusableFolderChangesNothing) {
  TempDir dir;
  std::string app = makeBundle(dir, "X.app", DemoBundle{});
  std::string file = dir.writeFile("notAFolder", "keep");
  dir.writeFile("parentFile", "keep");

  // Three unusable folders are tried: one that does not exist, a plain file, and a path below a
  // plain file.
  EXPECT_FALSE(loginItemsIn(dir / "missing")->addGlobalLoginItem(app));
  EXPECT_FALSE(fs::exists(dir / "missing")) << "a configured folder is never created";
  EXPECT_FALSE(loginItemsIn(file)->addGlobalLoginItem(app));
  EXPECT_EQ(readFile(file), "keep");
  EXPECT_FALSE(loginItemsIn(dir / "parentFile/autostart")->addGlobalLoginItem(app));
  // The final listing shows that none of the three attempts created anything in the temporary
  // folder.
  EXPECT_EQ(listing(dir.path()), (std::vector<std::string>{"X.app", "notAFolder", "parentFile"}));
}

// Root may write anywhere, so the refusal is judged by a child that has
// become "nobody"; it sends one byte per folder ('1' added, '0' refused),
// or a single 'S' when it cannot switch users.
std::string addAsNobody(const std::string& app, const std::vector<std::string>& folders) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  // If the pipe cannot be made the result is empty. If fork fails, the write end is closed below
  // and the read meets end of file at once, so the result is empty too.
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    char answer = 'S';
    // Without root the child keeps its own user. As root it drops the group first, since once it
    // has given up the user id it could no longer change its group.
    if (::geteuid() != 0 || (::setresgid(65534, 65534, 65534) == 0 && ::setresuid(65534, 65534, 65534) == 0)) {
      for (const std::string& folder : folders) {
        answer = loginItemsIn(folder)->addGlobalLoginItem(app) ? '1' : '0';
        // The child leaves only through _exit, so the test process's exit handlers and copied
        // output buffers are not run or flushed a second time.
        if (::write(fds[1], &answer, 1) != 1) ::_exit(1);
      }
    } else if (::write(fds[1], &answer, 1) != 1) {
      ::_exit(1);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  // Reads at most one byte more than there are folders, and stops at end of file once the child
  // has exited and its write end is closed.
  std::string answers;
  char c;
  while (answers.size() <= folders.size() && ::read(fds[0], &c, 1) == 1) answers += c;
  ::close(fds[0]);
  // Reaps the child so it does not linger as a zombie.
  if (pid > 0) ::waitpid(pid, nullptr, 0);
  return answers;
}

TEST(LoginItems, WithoutTheRightToWriteNothingChanges) {
  TempDir dir;
  // The child must reach the bundle and the folders.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  std::string app = makeBundle(dir, "X.app", DemoBundle{});
  std::string locked = dir.makeDir("locked");
  std::string open = dir.makeDir("open");
  // "locked" lets only its owner write, so a child switched to another user may read it but not
  // add to it; "open" may be written by anyone.
  ASSERT_EQ(::chmod(locked.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(open.c_str(), 0777), 0);
  std::string existing = dir.writeFile("locked/" + std::string(kIdentifier) + ".desktop", "[Desktop Entry]\nExec=/old\n");
  ASSERT_EQ(::chmod(existing.c_str(), 0666), 0);  // the entry itself is writable, the folder is not

  std::string answers = addAsNobody(app, {locked, open});
  // A lone 'S' means the child could not drop root, so a refusal could not be told apart from
  // root's right to write anywhere.
  if (answers == "S") GTEST_SKIP() << "cannot switch to an unprivileged user";
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0], '0') << "a folder the user may not write";
  EXPECT_EQ(answers[1], '1') << "the same bundle in a writable folder";
  EXPECT_EQ(listing(locked), std::vector<std::string>{std::string(kIdentifier) + ".desktop"});
  // Even though the old entry was writable in place, the refused add must leave its bytes
  // unchanged.
  EXPECT_EQ(readFile(existing), "[Desktop Entry]\nExec=/old\n");
  EXPECT_EQ(listing(open), std::vector<std::string>{std::string(kIdentifier) + ".desktop"});
}

// The fake starts out succeeding, gives the set result to later calls, and records every path,
// failed ones included.
TEST(FakeLoginItems, RecordsEveryPathAndGivesTheSetResult) {
  FakeLoginItems fake;
  EXPECT_TRUE(fake.addGlobalLoginItem("/a.app"));
  fake.setResult(false);
  EXPECT_FALSE(fake.addGlobalLoginItem("/b.app"));
  EXPECT_EQ(fake.added(), (std::vector<std::string>{"/a.app", "/b.app"}));
}

}  // namespace
}  // namespace platform
