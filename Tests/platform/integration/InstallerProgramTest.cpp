// The installer program run as a child with the scripted UI, on packages
// made here: payloads written with libarchive, plug-in sections from the
// test plug-in (Tests/platform/plugin), which logs every call it gets.

#include <archive.h>
#include <archive_entry.h>
#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "PayloadInstaller.h"
#include "ScriptedProgram.h"
#include "SigningKit.h"
#include "TempDir.h"

namespace {

namespace fs = std::filesystem;
using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

// Each test runs this program as a child process; the directory comes from a compile-time
// definition.
const std::string kInstaller = std::string(TSL_LIBEXEC_DIR) + "/installer";
// The built test plug-in, which makePackage copies into a package under every section name that
// ends in ".bundle".
const std::string kTestPlugin = std::string(TSL_BUNDLE_DIR) + "/InstallerTestSection.bundle";
// The application folder's name both inside the payload and under the applications folder, where
// installed() and appExists() look for it.
const std::string kApp = "Tessel Dezerudav.app";

// One member of a payload archive; what content holds depends on type, and mode goes to the
// archive as the member's permissions, so a set-id mode such as 04755 reaches the installer
// unchanged.
struct Entry {
  enum Type { File, Dir, Symlink, Hardlink, Fifo };
  std::string path;
  std::string content;  // a file's bytes, a link's target
  Type type = File;
  unsigned mode = 0644;
};

// A pax archive, gzip'd unless told otherwise.
void writeArchive(const std::string& file, const std::vector<Entry>& entries, bool gzip = true) {
  // Writes the entries in the given order, each as a header followed, for regular files only, by
  // its bytes; a hard link gets only its target set and no file type of its own.
  archive* a = archive_write_new();
  archive_write_set_format_pax_restricted(a);
  // Without the filter the file is a plain pax archive under the same ".pax.gz" name, which the
  // "not compressed" case relies on.
  if (gzip) archive_write_add_filter_gzip(a);
  // Only a failure to open throws; the results of the later writes are not checked, so tests judge
  // the archive by what the installer makes of it.
  if (archive_write_open_filename(a, file.c_str()) != ARCHIVE_OK) {
    archive_write_free(a);
    throw std::runtime_error("cannot write " + file);
  }
  for (const auto& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.path.c_str());
    archive_entry_set_perm(entry, e.mode);
    switch (e.type) {
      case Entry::File:
        archive_entry_set_filetype(entry, AE_IFREG);
        // The size goes into the header before it is written, so it must equal the bytes that
        // archive_write_data then adds.
        archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
        break;
      case Entry::Dir: archive_entry_set_filetype(entry, AE_IFDIR); break;
      case Entry::Symlink:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_symlink(entry, e.content.c_str());
        break;
      case Entry::Hardlink: archive_entry_set_hardlink(entry, e.content.c_str()); break;
      case Entry::Fifo: archive_entry_set_filetype(entry, AE_IFIFO); break;
    }
    archive_write_header(a, entry);
    // Directories, links and pipes are a header alone; only regular files carry data after it.
    if (e.type == Entry::File) archive_write_data(a, e.content.data(), e.content.size());
    archive_entry_free(entry);
  }
  archive_write_close(a);
  archive_write_free(a);
}

// Bytes that gzip cannot shrink, so that a cut archive is cut in the middle.
std::string noise(std::size_t size) {
  // A fixed seed, so every call and every run yields the same bytes for a given size.
  std::mt19937 random(7);
  std::string bytes(size, '\0');
  // Each 32-bit draw gives its low byte, so a size of 512 * 1024 takes 524288 draws.
  for (auto& c : bytes) c = static_cast<char>(random() & 0xff);
  return bytes;
}

// An application of three members: its folder (0755), an Info.plist whose "version X" text tests
// read back to tell which copy is installed, and an executable (0755); the plist keeps the default
// 0644.
std::vector<Entry> application(const std::string& version) {
  return {{kApp + "/", "", Entry::Dir, 0755},
          {kApp + "/Contents/Info.plist", "version " + version},
          {kApp + "/Contents/MacOS/Tessel Dezerudav", "#!/bin/sh\n", Entry::File, 0755}};
}

// Splits on newlines with getline, so text ending in a newline yields no trailing empty line and
// empty text yields no lines.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Lists every name in the folder that starts with ".installer-staging", which covers both staging
// folders and their ".lock" files; a folder that does not exist sets ec and yields an empty list
// instead of throwing.
std::vector<std::string> stagingFolders(const std::string& folder) {
  std::vector<std::string> found;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) {
    if (e.path().filename().string().starts_with(".installer-staging")) found.push_back(e.path().string());
  }
  return found;
}

// Each test gets its own TempDir holding the package folder, the applications folder, the scripted
// UI's files and the plug-in's logs, with the child's environment pointing at them.
class InstallerProgram : public ::testing::Test {
 protected:
  InstallerProgram() {
    // An empty package folder; makePackage fills it.
    pkg = tmp.makeDir("Tessel Dezerudav.pkg");
    env = scriptedProgramEnvironment(tmp);
    // A copy of the environment's value, so a test that moves the applications folder must change
    // both env and apps, as the later tests do.
    apps = env["TSL_APPLICATIONS_PATH"];
    // map::insert keeps any key scriptedProgramEnvironment already set; the two plug-in logs are
    // what calls() and the "plug-in code ran" checks read.
    env.insert({{"TSL_PREFERENCES_DIR", tmp / "prefs"},
                {"TSL_CODESIGN_ANCHORS", SigningKit::get().anchors()},
                {"TSL_TEST_PLUGIN_LOAD_LOG", tmp / "loads.log"},
                {"TSL_TEST_PLUGIN_LOG", tmp / "calls.log"},
                {"TSL_TEST_PLUGIN_WATCH", apps + "/" + kApp}});
  }

  // The package with these sections (".bundle" names are copies of the
  // test plug-in) and this payload.
  void makePackage(const std::vector<std::string>& sections, const std::vector<Entry>& payload = application("new")) {
    // The section list puts each name on its own line, and later tests edit it by searching for
    // "<array>\n" and "<string>Pre.bundle</string>\n", so that layout must stay.
    tmp.makeDir("Tessel Dezerudav.pkg/Contents/Plugins");
    std::string plist = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                        "<key>SectionOrder</key><array>\n";
    for (const auto& s : sections) {
      plist += "<string>" + s + "</string>\n";
      // Only ".bundle" names get a copy of the plug-in; "Introduction", "Install" and "Summary"
      // appear in the list alone.
      if (s.ends_with(".bundle")) {
        fs::copy(kTestPlugin, pkg + "/Contents/Plugins/" + s, fs::copy_options::recursive);
      }
    }
    plist += "</array></dict></plist>\n";
    tmp.writeFile("Tessel Dezerudav.pkg/Contents/Plugins/InstallerSections.plist", plist);
    // The payload is written last; with the default it is application("new").
    writeArchive(pkg + "/Contents/Archive.pax.gz", payload);
  }

  // An earlier copy of the application, holding old-only.txt, which the new payload lacks: it must
  // vanish after a replacement and survive a failed one.
  void installOld() {
    tmp.writeFile("apps/" + kApp + "/Contents/Info.plist", "version old");
    tmp.writeFile("apps/" + kApp + "/Contents/Resources/old-only.txt", "old");
  }

  // The usual invocation: the package path as the only argument.
  int run(const std::string& script) { return runWith(script, {pkg}); }
  // The package is signed as it stands first, unless a test has made it
  // into what an attacker would present.
  int runWith(const std::string& script, const std::vector<std::string>& args) {
    // Signing on each run covers every change made since makePackage; a package without a Contents
    // folder (missing, or a plain file) is left unsigned, and tests that must present a changed
    // package clear signOnRun.
    if (signOnRun && fs::is_directory(pkg + "/Contents")) SigningKit::get().sign(pkg);
    // The scripted UI reads its actions from this file; an empty script means nobody answers,
    // which the quit test expects to end with status 3.
    tmp.writeFile("script", script);
    ChildProcess child(kInstaller, args, env, tmp / "out");
    // A child with no status after 60 s yields -1000, which no expected status matches.
    auto status = child.wait(std::chrono::seconds(60));
    // Kept for the failure messages and for the HasSubstr checks on the reason given.
    errors = child.errors();
    return status.value_or(-1000);
  }

  std::vector<std::string> calls() const { return lines(readWholeFile(tmp / "calls.log")); }
  // With the default empty prefix every line is kept, the "press ..." echoes and sheets included,
  // not only panes.
  std::vector<std::string> transcript(const std::string& prefix = "") const {
    std::vector<std::string> out;
    for (auto& line : lines(readWholeFile(tmp / "transcript"))) {
      if (line.starts_with(prefix)) out.push_back(line);
    }
    return out;
  }
  // Reads a file inside the installed application, relative to its folder.
  std::string installed(const std::string& relative) const { return readWholeFile(apps + "/" + kApp + "/" + relative); }
  bool appExists() const { return fs::exists(apps + "/" + kApp); }

  TempDir tmp;
  std::string pkg, apps, errors;
  std::map<std::string, std::string> env;
  // Cleared around a run that must see the package exactly as a test changed it.
  bool signOnRun = true;
};

// The plug-ins are asked whether to load before any pane shows; Post's pane is entered before
// Pre's pane reports its exit, and at the end the two are told to terminate in list order and
// destroyed in reverse.
TEST_F(InstallerProgram, RunsPreInstallPanesThenInstallsThenPostInstallPanes) {
  makePackage({"Introduction", "Pre.bundle", "Install", "Post.bundle", "Summary"});
  EXPECT_EQ(run("press continue\npress continue\npress continue\npress continue\n"), 0) << errors;
  EXPECT_THAT(calls(), ElementsAre("Pre shouldLoad modifiers=0x0000 -> yes",  //
                                   "Post shouldLoad modifiers=0x0000 -> yes",
                                   "Pre#1 willEnterPane forward installed=no",  //
                                   "Pre#1 didEnterPane forward",
                                   "Pre#1 shouldExitPane forward modifiers=0x0000 -> yes",
                                   "Pre#1 willExitPane forward",                 //
                                   "Post#1 willEnterPane forward installed=yes",  //
                                   "Post#1 didEnterPane forward",                //
                                   "Pre#1 didExitPane forward",
                                   "Post#1 shouldExitPane forward modifiers=0x0000 -> yes",
                                   "Post#1 willExitPane forward",  //
                                   "Post#1 didExitPane forward",   //
                                   "Pre willTerminate",            //
                                   "Post willTerminate",           //
                                   "Post destroyed",               //
                                   "Pre destroyed"));
  // Section numbers count every list entry, the Install step included, which shows no pane, so the
  // transcript jumps from 2/5 to 4/5.
  EXPECT_THAT(transcript("pane "),
              ElementsAre(StartsWith("pane section=1/5 \"Introduction\" title=\"Welcome to the Tessel Dezerudav Installer\""),
                          "pane section=2/5 \"Pre section\" title=\"Pre#1 title\" fields=description=\"Pre#1 "
                          "description\"; buttons=skip=\"Skip\"; previous=yes next=yes",
                          // No way back past the installation.
                          "pane section=4/5 \"Post section\" title=\"Post#1 title\" fields=description=\"Post#1 "
                          "description\"; buttons=skip=\"Skip\"; previous=no next=yes",
                          AllOf(StartsWith("pane section=5/5 \"Summary\""), HasSubstr(" last"))));
  EXPECT_EQ(installed("Contents/Info.plist"), "version new");
  // The executable's 0755 from the payload is kept on the installed file.
  EXPECT_TRUE(fs::status(apps + "/" + kApp + "/Contents/MacOS/Tessel Dezerudav").permissions() == fs::perms(0755));
  // The installation leaves neither its staging folder nor its lock behind.
  EXPECT_THAT(stagingFolders(apps), IsEmpty());
}

TEST_F(InstallerProgram, BackAndContinueWalkThePanesShown) {
  // With this value the plug-in shows two panes, logged as Pre#1 and Pre#2.
  env["TSL_TEST_PLUGIN_PANES"] = "2";
  makePackage({"Introduction", "Pre.bundle", "Install", "Summary"});
  EXPECT_EQ(run("press back\n"           // Introduction: nothing before it
                "press continue\n"       // -> Pre#1
                "press continue\n"       // -> Pre#2
                "press back\n"           // -> Pre#1
                "press back\n"           // -> Introduction
                "press continue\n"       // -> Pre#1
                "press button skip\n"    // -> Pre#2
                "press continue\n"       // -> Install -> Summary
                "press back\n"           // nothing before the installation
                "press continue\n"),     // the end
            0)
      << errors;
  // Going back from Pre#1 to Introduction exits Pre#1 with no enter call, Introduction being built
  // in; the skip button logs "click skip" and goes straight to willExitPane with no shouldExitPane
  // before it.
  EXPECT_THAT(calls(), ElementsAre("Pre shouldLoad modifiers=0x0000 -> yes",
                                   "Pre#1 willEnterPane forward installed=no", "Pre#1 didEnterPane forward",
                                   "Pre#1 shouldExitPane forward modifiers=0x0000 -> yes", "Pre#1 willExitPane forward",
                                   "Pre#2 willEnterPane forward installed=no", "Pre#2 didEnterPane forward",
                                   "Pre#1 didExitPane forward",
                                   "Pre#2 shouldExitPane backward modifiers=0x0000 -> yes",
                                   "Pre#2 willExitPane backward", "Pre#1 willEnterPane backward installed=no",
                                   "Pre#1 didEnterPane backward", "Pre#2 didExitPane backward",
                                   "Pre#1 shouldExitPane backward modifiers=0x0000 -> yes",
                                   "Pre#1 willExitPane backward", "Pre#1 didExitPane backward",
                                   "Pre#1 willEnterPane forward installed=no", "Pre#1 didEnterPane forward",
                                   "Pre#1 click skip", "Pre#1 willExitPane forward",
                                   "Pre#2 willEnterPane forward installed=no", "Pre#2 didEnterPane forward",
                                   "Pre#1 didExitPane forward",
                                   "Pre#2 shouldExitPane forward modifiers=0x0000 -> yes", "Pre#2 willExitPane forward",
                                   "Pre#2 didExitPane forward", "Pre willTerminate", "Pre destroyed"));
  // A pane line is written for the first pane and after each of the ten presses except the last,
  // even when a press moves nowhere: Introduction twice, Pre#1, Pre#2, Pre#1, Introduction, Pre#1,
  // Pre#2, Summary twice.
  auto panes = transcript("pane ");
  ASSERT_EQ(panes.size(), 10u);
  // Indices 6 and 7, the second visit to Pre#1 and Pre#2, are left out of the table.
  const struct {
    std::size_t index;
    const char* shows;
    const char* previous;
  } expected[] = {{0, "\"Introduction\"", "previous=no"}, {1, "\"Introduction\"", "previous=no"},
                  {2, "\"Pre#1 title\"", "previous=yes"}, {3, "\"Pre#2 title\"", "previous=yes"},
                  {4, "\"Pre#1 title\"", "previous=yes"}, {5, "\"Introduction\"", "previous=no"},
                  {8, "\"Summary\"", "previous=no"},      {9, "\"Summary\"", "previous=no"}};
  for (const auto& e : expected) {
    SCOPED_TRACE(e.index);
    EXPECT_THAT(panes[e.index], HasSubstr(e.shows));
    EXPECT_THAT(panes[e.index], HasSubstr(e.previous));
  }
  EXPECT_TRUE(appExists());
}

TEST_F(InstallerProgram, RefusedExitKeepsThePaneAndShowsTheSheet) {
  // The plug-in refuses the first shouldExitPane of the section named here and shows a sheet; the
  // second continue is accepted.
  env["TSL_TEST_PLUGIN_REFUSE_ONCE"] = "Pre";
  makePackage({"Pre.bundle", "Install"});
  EXPECT_EQ(run("press continue\npress continue\n"), 0) << errors;
  EXPECT_THAT(calls(), ElementsAre("Pre shouldLoad modifiers=0x0000 -> yes",
                                   "Pre#1 willEnterPane forward installed=no", "Pre#1 didEnterPane forward",
                                   "Pre#1 shouldExitPane forward modifiers=0x0000 -> no", "Pre#1 sheetDidEnd 1000",
                                   "Pre#1 shouldExitPane forward modifiers=0x0000 -> yes", "Pre#1 willExitPane forward",
                                   "Pre#1 didExitPane forward", "Pre willTerminate", "Pre destroyed"));
  auto shown = transcript();
  // The whole transcript, five lines: the pane, the first press, the sheet, the same pane again,
  // the second press.
  ASSERT_EQ(shown.size(), 5u);
  EXPECT_THAT(shown[0], HasSubstr("\"Pre#1 title\""));
  EXPECT_EQ(shown[1], "press continue modifiers=0x0000");
  EXPECT_THAT(shown[2], StartsWith("sheet style=informational title=test_refused "));
  EXPECT_THAT(shown[3], HasSubstr("\"Pre#1 title\""));
  EXPECT_EQ(shown[4], "press continue modifiers=0x0000");
  // The last pane was left towards nothing: the installation ended there.
  EXPECT_TRUE(appExists());
}

TEST_F(InstallerProgram, ModifierKeysReachThePlugin) {
  // Three panes, so three continues leave Pre and the fourth press ends the run.
  env["TSL_TEST_PLUGIN_PANES"] = "3";
  makePackage({"Pre.bundle", "Install"});
  // The modifiers line is not tied to a press: its value already shows in shouldLoad, and each
  // later value contains it in addition to the keys named with that press.
  EXPECT_EQ(run("modifiers shift\n"
                "press continue command,option,control\n"
                "press continue option\n"
                "press continue\n"),
            0)
      << errors;
  std::vector<std::string> seen;
  for (const auto& call : calls()) {
    if (call.find("modifiers=") != std::string::npos) seen.push_back(call);
  }
  EXPECT_THAT(seen, ElementsAre("Pre shouldLoad modifiers=0x0200 -> yes",
                                "Pre#1 shouldExitPane forward modifiers=0x1b00 -> yes",
                                "Pre#2 shouldExitPane forward modifiers=0x0a00 -> yes",
                                "Pre#3 shouldExitPane forward modifiers=0x0200 -> yes"));
}

TEST_F(InstallerProgram, DeclinedSectionTakesNoPart) {
  // The plug-in answers no to shouldLoad for the section named here.
  env["TSL_TEST_PLUGIN_DECLINE"] = "Pre";
  makePackage({"Introduction", "Pre.bundle", "Install", "Post.bundle", "Summary"});
  EXPECT_EQ(run("press continue\npress continue\npress continue\n"), 0) << errors;
  for (const auto& call : calls()) EXPECT_THAT(call, Not(StartsWith("Pre#")));
  EXPECT_THAT(calls(), Contains("Pre shouldLoad modifiers=0x0000 -> no"));
  // A declined section drops out of the count as well, so the total is 4 and Post becomes section
  // 3.
  EXPECT_THAT(transcript("pane "), ElementsAre(StartsWith("pane section=1/4 \"Introduction\""),
                                               StartsWith("pane section=3/4 \"Post section\""),
                                               StartsWith("pane section=4/4 \"Summary\"")));
}

// willTerminate is posted exactly once per plug-in however the run ends; quitting before the
// installation gives status 3 and installs nothing, quitting after it gives 0.
TEST_F(InstallerProgram, QuitPostsWillTerminateOnceAndTellsWhetherItInstalled) {
  const struct {
    const char* label;
    const char* script;
    int status;
    bool installed;
  } cases[] = {
      {"quit on the introduction", "press quit\n", 3, false},
      {"nobody answers", "", 3, false},
      {"quit on a pre-install pane", "press continue\npress quit\n", 3, false},
      {"quit on a post-install pane", "press continue\npress continue\npress quit\n", 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case needs a fresh applications folder and call log, so the fixture's paths are pointed
    // into a scratch folder; apps changes with env for appExists().
    TempDir scratch;  // a fresh applications folder and log for each case
    apps = scratch / "apps";
    env["TSL_APPLICATIONS_PATH"] = apps;
    env["TSL_TEST_PLUGIN_WATCH"] = apps + "/" + kApp;
    env["TSL_TEST_PLUGIN_LOG"] = scratch / "calls.log";
    // The package is built on the first case only; run signs it again before every case.
    if (!fs::exists(pkg + "/Contents/Archive.pax.gz")) {
      makePackage({"Introduction", "Pre.bundle", "Install", "Post.bundle", "Summary"});
    }
    EXPECT_EQ(run(c.script), c.status) << errors;
    auto log = lines(readWholeFile(scratch / "calls.log"));
    EXPECT_EQ(std::count(log.begin(), log.end(), "Pre willTerminate"), 1);
    EXPECT_EQ(std::count(log.begin(), log.end(), "Post willTerminate"), 1);
    // At least four lines must exist before the last four are taken from log.end().
    ASSERT_GE(log.size(), 4u);
    EXPECT_THAT(std::vector<std::string>(log.end() - 4, log.end()),
                ElementsAre("Pre willTerminate", "Post willTerminate", "Post destroyed", "Pre destroyed"));
    EXPECT_EQ(appExists(), c.installed);
  }
}

TEST_F(InstallerProgram, BadPayloadInstallsNothingAndKeepsTheOldApplication) {
  // 512 KiB of incompressible bytes, so the gzip'd archive stays large and cutting it in half
  // lands inside this member's data.
  const std::string big = noise(512 * 1024);
  const struct {
    const char* label;
    std::function<void(const std::string& archive)> make;
    // With no archive the run stops before the plug-ins are asked, so neither shouldLoad nor a
    // pane exit is logged.
    bool panesRun;  // a missing payload stops before the plug-ins are asked
    const char* reason;
  } cases[] = {
      {"missing", [](const std::string&) {}, false, "holds no payload"},
      {"not an archive", [](const std::string& a) { std::ofstream(a) << "not a payload"; }, true, "Archive.pax.gz"},
      {"cut short",
       [&](const std::string& a) {
         auto entries = application("new");
         entries.push_back({kApp + "/Contents/Resources/big", big});
         entries.push_back({kApp + "/Contents/Resources/after", "after"});
         writeArchive(a, entries);
         // Halving the archive cuts the gzip stream short; the member "after" is never reached.
         fs::resize_file(a, fs::file_size(a) / 2);
       },
       true, "damaged payload"},
      {"not compressed", [](const std::string& a) { writeArchive(a, application("new"), false); }, true, "not gzip"},
      {"empty", [](const std::string& a) { writeArchive(a, {}); }, true, "empty"},
      {"leading out",
       [](const std::string& a) {
         auto entries = application("new");
         // A member whose path climbs out of the application folder and the target with "..".
         entries.push_back({kApp + "/../escaped", "x"});
         writeArchive(a, entries);
       },
       true, "path leading out"},
      {"absolute path",
       [&](const std::string& a) {
         auto entries = application("new");
         // An absolute path inside the test's temporary folder, checked after the run to be
         // absent.
         entries.push_back({tmp / "absolute", "x"});
         writeArchive(a, entries);
       },
       true, "absolute path"},
      {"through a symbolic link",
       [&](const std::string& a) {
         auto entries = application("new");
         entries.push_back({kApp + "/Contents/out", tmp.makeDir("elsewhere"), Entry::Symlink, 0777});
         entries.push_back({kApp + "/Contents/out/planted", "x"});
         writeArchive(a, entries);
       },
       true, "through symlink"},
      {"a pipe",
       [](const std::string& a) {
         auto entries = application("new");
         entries.push_back({kApp + "/Contents/pipe", "", Entry::Fifo});
         writeArchive(a, entries);
       },
       true, "device, pipe or socket"},
      {"hard link to outside",
       [&](const std::string& a) {
         auto entries = application("new");
         // A hard link whose target climbs out of the target folder.
         entries.push_back({kApp + "/Contents/passwd", "../../etc/passwd", Entry::Hardlink});
         writeArchive(a, entries);
       },
       true, "path leading out"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case starts over: no package, no applications folder, no logs.
    fs::remove_all(pkg);
    fs::remove_all(apps);
    fs::remove(tmp / "calls.log");
    fs::remove(tmp / "transcript");
    makePackage({"Pre.bundle", "Install", "Post.bundle"});
    // makePackage wrote a good payload; it is removed so that the "missing" case really has none
    // and the others write their own.
    fs::remove(pkg + "/Contents/Archive.pax.gz");
    c.make(pkg + "/Contents/Archive.pax.gz");
    // Written after the applications folder was removed, so each case starts with the same old
    // copy.
    installOld();

    // Every bad payload ends with status 1 and one critical alert, whether it is found before or
    // after the panes.
    EXPECT_EQ(run("press continue\npress continue\n"), 1) << errors;
    EXPECT_THAT(errors, HasSubstr(c.reason));
    EXPECT_THAT(transcript("alert "), ElementsAre(StartsWith("alert style=critical title=installer_payload_error ")));
    EXPECT_EQ(installed("Contents/Info.plist"), "version old");
    EXPECT_EQ(installed("Contents/Resources/old-only.txt"), "old");
    // MacOS exists only in the new payload, so its absence shows none of it reached the
    // application.
    EXPECT_FALSE(fs::exists(apps + "/" + kApp + "/Contents/MacOS"));
    EXPECT_THAT(stagingFolders(apps), IsEmpty());
    EXPECT_FALSE(fs::exists(tmp / "elsewhere/planted"));
    EXPECT_FALSE(fs::exists(tmp / "absolute"));
    auto log = calls();
    EXPECT_EQ(std::count(log.begin(), log.end(), "Pre#1 willExitPane forward"), c.panesRun ? 1 : 0);
    EXPECT_EQ(std::count(log.begin(), log.end(), "Pre shouldLoad modifiers=0x0000 -> yes"), c.panesRun ? 1 : 0);
    // Post's panes come after the installation, so none may be entered when it fails.
    for (const auto& call : log) EXPECT_THAT(call, Not(StartsWith("Post#")));
  }
}

// A payload that replaces one application wholesale, adds another and leaves a third alone.
TEST_F(InstallerProgram, ReplacingAnApplicationKeepsNothingOfTheOldOne) {
  installOld();
  tmp.writeFile("apps/Other.app/Contents/Info.plist", "other");
  auto payload = application("new");
  // A read-only Resources folder (0555) in the payload.
  payload.push_back({kApp + "/Contents/Resources/", "", Entry::Dir, 0555});
  payload.push_back({kApp + "/Contents/MacOS/helper", "helper", Entry::File, 04755});
  payload.push_back({kApp + "/Contents/Current", "MacOS", Entry::Symlink, 0777});
  // A "./" prefix still lands the item directly under the applications folder.
  payload.push_back({"./Second.app/Contents/Info.plist", "second"});
  makePackage({"Install"}, payload);
  // With Install alone no pane waits for an answer, so an empty script completes with status 0.
  EXPECT_EQ(run(""), 0) << errors;
  EXPECT_EQ(installed("Contents/Info.plist"), "version new");
  EXPECT_FALSE(fs::exists(apps + "/" + kApp + "/Contents/Resources/old-only.txt"));
  EXPECT_EQ(fs::read_symlink(apps + "/" + kApp + "/Contents/Current"), "MacOS");
  struct stat st {};
  ASSERT_EQ(::stat((apps + "/" + kApp + "/Contents/MacOS/helper").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u) << "no set-id bits from a payload";
  EXPECT_EQ(readWholeFile(apps + "/Second.app/Contents/Info.plist"), "second");
  EXPECT_EQ(readWholeFile(apps + "/Other.app/Contents/Info.plist"), "other");
  EXPECT_THAT(stagingFolders(apps), IsEmpty());
}

TEST_F(InstallerProgram, MissingApplicationsFolderIsMade) {
  apps = tmp / "deep/er/apps";
  // A colon-separated list: the first folder, three levels not yet made, is created and used; the
  // second is never made.
  env["TSL_APPLICATIONS_PATH"] = apps + ":" + (tmp / "second");
  makePackage({"Install"});
  EXPECT_EQ(run(""), 0) << errors;
  EXPECT_EQ(installed("Contents/Info.plist"), "version new");
  EXPECT_FALSE(fs::exists(tmp / "second"));
}

// Moves that fail once the payload is extracted: every item already moved
// goes back and the old ones return.
TEST(PayloadInstaller, FailedMoveRestoresTheOldItems) {
  const struct {
    const char* label;
    std::string failingTarget;  // a rename to a path ending so fails
  } cases[] = {
      {"moving the new item in", "/apps/B.app"},
      {"moving the old item aside", "/replaced/B.app"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir tmp;
    const std::string apps = tmp / "apps";
    for (const char* app : {"A.app", "B.app"}) {
      tmp.writeFile(std::string("apps/") + app + "/old", "old");
    }
    // A.app and B.app replace old items; C.app is new, with nothing to restore.
    writeArchive(tmp / "payload.pax.gz", {{"A.app/new", "new"}, {"B.app/new", "new"}, {"C.app/new", "new"}});
    int renames = 0;
    installer::PayloadInstaller payload([&](const std::string& from, const std::string& to) {
      ++renames;
      if (to.ends_with(c.failingTarget)) {
        errno = EXDEV;
        return -1;
      }
      return ::rename(from.c_str(), to.c_str());
    });
    // The rename failure surfaces as PayloadError from install().
    EXPECT_THROW(payload.install(tmp / "payload.pax.gz", apps), installer::PayloadError);
    // More than two renames means A.app's moves went through before B.app's failed, so restoring
    // has something to undo.
    EXPECT_GT(renames, 2) << "A.app was moved before B.app failed";
    for (const char* app : {"A.app", "B.app"}) {
      EXPECT_EQ(readWholeFile(apps + "/" + app + "/old"), "old") << app;
      EXPECT_FALSE(fs::exists(apps + "/" + app + "/new")) << app;
    }
    // C.app would be moved after B.app, so it must not exist after the failure either.
    EXPECT_FALSE(fs::exists(apps + "/C.app"));
    EXPECT_THAT(stagingFolders(apps), IsEmpty());
  }
}

TEST_F(InstallerProgram, PluginThatFailsToLoadStopsEverything) {
  // A shared object without the factory: the library this test reads archives with.
  Dl_info info{};
  // dladdr names the shared object that holds libarchive's archive_version_number, a real library
  // that lacks the plug-in factory.
  ASSERT_NE(::dladdr(reinterpret_cast<void*>(&archive_version_number), &info), 0);
  const std::string foreignLibrary = info.dli_fname;
  const std::string post = pkg + "/Contents/Plugins/Post.bundle";
  const std::string executable = post + "/Contents/MacOS/InstallerTestSection";
  const struct {
    const char* label;
    std::function<void()> spoil;
    const char* reason;
  } cases[] = {
      {"no bundle", [&] { fs::remove_all(post); }, "no bundle"},
      {"no executable", [&] { fs::remove(executable); }, "no executable"},
      {"not a shared object", [&] { tmp.writeFile(executable.substr(tmp.path().size() + 1), "junk"); }, "Post.bundle"},
      {"no factory", [&] { fs::copy_file(foreignLibrary, executable, fs::copy_options::overwrite_existing); },
       "TSLInstallerCreateSection"},
      {"factory answers null", [&] { env["TSL_TEST_PLUGIN_FAIL"] = "Post"; }, "made no section"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(pkg);
    fs::remove(tmp / "calls.log");
    fs::remove(tmp / "transcript");
    // Clears the factory failure set by the last case before the next package is built.
    env.erase("TSL_TEST_PLUGIN_FAIL");
    makePackage({"Introduction", "Pre.bundle", "Install", "Post.bundle", "Summary"});
    c.spoil();
    EXPECT_EQ(run("press continue\npress continue\npress continue\n"), 1) << errors;
    // The alert is the only transcript line: loading fails before any pane is shown.
    EXPECT_THAT(transcript(), ElementsAre(StartsWith("alert style=critical title=installer_plugin_error ")));
    EXPECT_THAT(errors, HasSubstr(c.reason));
    // The plug-in loaded before was never asked anything.
    EXPECT_THAT(calls(), ElementsAre("Pre destroyed"));
    EXPECT_FALSE(appExists());
  }
}

TEST_F(InstallerProgram, UnusablePackageOrArgumentsAreRefused) {
  makePackage({"Install"});
  const std::string list = "Tessel Dezerudav.pkg/Contents/Plugins/InstallerSections.plist";
  // A section list holding the given items.
  auto order = [](const std::string& names) {
    return "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>SectionOrder</key><array>" + names +
           "</array></dict></plist>";
  };
  // About 3 MB of arrays in arrays, the maker's signature on it.
  auto nested = [&](std::size_t depth) {
    std::string inner;
    inner.reserve(depth * 15);
    for (std::size_t i = 0; i < depth; ++i) inner += "<array>";
    for (std::size_t i = 0; i < depth; ++i) inner += "</array>";
    return order("<string>Install</string>" + inner);
  };
  const struct {
    const char* label;
    std::vector<std::string> args;
    std::string sectionList;  // written when not empty
    int status;
    // Cases that end with status 1 expect this alert unless they name another.
    const char* alert = "installer_package_error";
  } cases[] = {
      {"no argument", {}, "", 2},
      {"an empty argument", {""}, "", 2},
      {"two arguments", {pkg, pkg}, "", 2},
      {"no such package", {tmp / "Missing.pkg"}, "", 1, "installer_signature_error"},
      {"a file", {tmp.writeFile("File.pkg", "x")}, "", 1, "installer_signature_error"},
      {"section list nested deep", {pkg}, nested(200000), 1},
      {"section list not a plist", {pkg}, "junk", 1},
      {"no Install", {pkg}, order("<string>Introduction</string>"), 1},
      {"two Installs", {pkg}, order("<string>Install</string><string>Install</string>"), 1},
      {"bundle outside the package", {pkg}, order("<string>../Evil.bundle</string><string>Install</string>"), 1},
      {"unknown section", {pkg}, order("<string>Install</string><string>Finale</string>"), 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove(tmp / "transcript");
    // The list is written before runWith signs, so these cases fail on the list's content, not its
    // signature; a written list stays for later cases until the next one overwrites it.
    if (!c.sectionList.empty()) tmp.writeFile(list, c.sectionList);
    EXPECT_EQ(runWith("press continue\n", c.args), c.status) << errors;
    if (c.status == 1) {
      // The alert is checked only for status 1.
      EXPECT_THAT(transcript(), ElementsAre(StartsWith(std::string("alert style=critical title=") + c.alert + " ")));
    }
    EXPECT_FALSE(appExists());
  }
}

// What an attacker on the network path would serve: the maker's genuine
// package, changed. Each is refused by `codesign --verify` and by the
// installer program, before any plug-in code is loaded or anything is
// installed; the untouched package installs.
TEST_F(InstallerProgram, PackageChangedAfterSigningIsRefusedBeforeAnythingRuns) {
  const std::string plugins = pkg + "/Contents/Plugins";
  const std::string signature = pkg + "/Contents/_PackageSignature";
  const std::string list = plugins + "/InstallerSections.plist";
  const std::string preBinary = plugins + "/Pre.bundle/Contents/MacOS/InstallerTestSection";
  // Throws when the text is not found, so an edit that no longer applies fails the test instead of
  // testing an unchanged package.
  auto replace = [](std::string text, const std::string& from, const std::string& to) {
    auto at = text.find(from);
    if (at == std::string::npos) throw std::runtime_error("no " + from);
    return text.replace(at, from.size(), to);
  };
  // A manifest changed by `edit`, then signed with the maker's own key: what
  // only a broken signer or a stolen key could make.
  auto resignManifest = [&](const std::function<std::string(std::string)>& edit) {
    const std::string manifest = signature + "/manifest";
    std::string text = edit(readWholeFile(manifest));
    fs::remove(manifest);
    // Binary mode keeps the edited text byte for byte.
    std::ofstream(manifest, std::ios::binary) << text;
    SigningKit::get().sign(manifest);
  };
  const struct {
    const char* label;
    std::function<void()> attack;
    const char* reason;
  } cases[] = {
      {"a plug-in bundle added and listed first",
       [&] {
         fs::copy(kTestPlugin, plugins + "/Evil.bundle", fs::copy_options::recursive);
         std::string text = readWholeFile(list);
         // Adds an unsigned bundle and puts it first in the section list.
         std::ofstream(list) << replace(text, "<array>\n", "<array>\n<string>Evil.bundle</string>\n");
       },
       "not signed"},
      {"a plug-in bundle added, not listed",
       [&] { fs::copy(kTestPlugin, plugins + "/Evil.bundle", fs::copy_options::recursive); }, "Evil.bundle"},
      {"a plug-in's code changed", [&] { std::ofstream(preBinary, std::ios::app) << "x"; }, "changed after signing"},
      {"the section list changed",
       [&] {
         std::string text = readWholeFile(list);
         std::ofstream(list) << replace(text, "<string>Pre.bundle</string>\n", "");
       },
       "InstallerSections.plist: changed after signing"},
      {"a file removed", [&] { fs::remove(plugins + "/Post.bundle/Contents/Info.plist"); }, "missing"},
      {"a file added in a plug-in", [&] { tmp.writeFile("Tessel Dezerudav.pkg/Contents/Plugins/Pre.bundle/x", "x"); },
       "Pre.bundle/x: not signed"},
      {"a file added beside the signature",
       [&] { tmp.writeFile("Tessel Dezerudav.pkg/Contents/_PackageSignature/extra", "x"); }, "unsigned item"},
      {"a file added at the top", [&] { tmp.writeFile("Tessel Dezerudav.pkg/README", "x"); }, "README: not signed"},
      {"a file replaced by a link to the same bytes",
       [&] {
         fs::copy_file(list, tmp / "outside.plist");
         fs::remove(list);
         fs::create_symlink(tmp / "outside.plist", list);
       },
       "a link where a file was signed"},
      {"a link leading out, signed",
       [&] {
         // A link three levels up, at Contents/out, which the edited manifest then lists as
         // signed.
         fs::create_symlink("../../..", pkg + "/Contents/out");
         resignManifest([&](std::string m) {
           // The inserted line follows the manifest's "path kind value" form and sits before the
           // archive's entry.
           return replace(m, "Contents/Archive.pax.gz ", "Contents/out link ../../..\nContents/Archive.pax.gz ");
         });
       },
       "leading out of the package"},
      {"a signed manifest naming a path with ..",
       [&] {
         resignManifest([&](std::string m) {
           // The manifest names a path through "..", also re-signed.
           return replace(m, "Contents/Archive.pax.gz ", "Contents/../x dir 0755\nContents/Archive.pax.gz ");
         });
       },
       "\"..\""},
      {"the manifest and signature of another genuine package",
       [&] {
         TempDir other;
         // A second package made from this one with another payload and signed with the same key;
         // its signature folder then replaces this one's, so the signature is genuine but
         // describes another archive.
         fs::copy(pkg, other / "Other.pkg", fs::copy_options::recursive);
         writeArchive(other / "Other.pkg/Contents/Archive.pax.gz", application("other"));
         SigningKit::get().sign(other / "Other.pkg");
         fs::remove_all(signature);
         fs::copy(other / "Other.pkg/Contents/_PackageSignature", signature);
       },
       "Archive.pax.gz: changed after signing"},
      {"signed by another organisation", [&] { SigningKit::get().sign(pkg, "other"); }, "Other Software Ltd."},
      {"not signed at all", [&] { fs::remove_all(signature); }, "not signed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case starts from a fresh package, signed here directly and then changed.
    fs::remove_all(pkg);
    fs::remove_all(apps);
    for (const char* f : {"calls.log", "loads.log", "transcript", "outside.plist"}) fs::remove(tmp / f);
    makePackage({"Introduction", "Pre.bundle", "Install", "Post.bundle", "Summary"});
    SigningKit::get().sign(pkg);
    c.attack();

    // The codesign tool, given the package maker's requirement, must refuse the same package with
    // exit status 1 and the same reason as the installer.
    ChildProcess verify(std::string(TSL_LIBEXEC_DIR) + "/codesign",
                        {"--verify", requirementFor("Orvo Interactive Inc."), pkg}, env, tmp.path());
    EXPECT_EQ(verify.wait(std::chrono::seconds(60)), 1);
    EXPECT_THAT(verify.errors(), HasSubstr(c.reason));

    // Turned off so runWith presents the changed package as it stands.
    signOnRun = false;
    EXPECT_EQ(run("press continue\npress continue\npress continue\npress continue\n"), 1) << errors;
    signOnRun = true;
    EXPECT_THAT(errors, HasSubstr(c.reason));
    EXPECT_THAT(transcript(), ElementsAre(StartsWith("alert style=critical title=installer_signature_error ")));
    // Neither log exists, so no plug-in was loaded, let alone called.
    EXPECT_FALSE(fs::exists(tmp / "loads.log")) << "plug-in code ran";
    EXPECT_FALSE(fs::exists(tmp / "calls.log")) << "plug-in code ran";
    EXPECT_FALSE(appExists());
    // The private copy went with the refusal.
    EXPECT_TRUE(fs::is_empty(env["TMPDIR"]));
  }

  // The same package, untouched, installs, and its plug-ins run.
  fs::remove_all(pkg);
  makePackage({"Introduction", "Pre.bundle", "Install", "Post.bundle", "Summary"});
  EXPECT_EQ(run("press continue\npress continue\npress continue\npress continue\n"), 0) << errors;
  EXPECT_EQ(installed("Contents/Info.plist"), "version new");
  EXPECT_THAT(lines(readWholeFile(tmp / "loads.log")), ElementsAre("loaded", "loaded"));
  // The run leaves TMPDIR empty as well.
  EXPECT_TRUE(fs::is_empty(env["TMPDIR"]));
}

// A package swapped under the installer after its check: the installer
// works on what it proved, never on what the folder holds later.
TEST_F(InstallerProgram, ChangesAfterTheCheckDoNotReachTheInstallation) {
  // Signed once here; signOnRun stays off so nothing re-signs it after the swap below.
  makePackage({"Pre.bundle", "Install"});
  SigningKit::get().sign(pkg);
  signOnRun = false;
  // The pre-install pane is up once the check is done: change the payload
  // and the plug-in then, as another user sharing the folder could, and
  // only then go on.
  tmp.writeFile("script", "await " + (tmp / "go") + "\npress continue\n");
  ChildProcess child(kInstaller, {pkg}, env, tmp / "out");
  bool entered = false;
  // Polls up to 1200 times 25 ms, 30 s in all, for the call log to show Pre#1 entered.
  for (int i = 0; i < 1200 && !entered; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
    for (const auto& line : calls()) entered = entered || line.starts_with("Pre#1 didEnterPane");
  }
  ASSERT_TRUE(entered) << child.errors();
  // Replaces the payload in the package folder with a "forged" version and empties the plug-in's
  // code to one byte.
  writeArchive(pkg + "/Contents/Archive.pax.gz", application("forged"));
  std::ofstream(pkg + "/Contents/Plugins/Pre.bundle/Contents/MacOS/InstallerTestSection", std::ios::trunc) << "x";
  // Writing the file lets the waiting script press continue.
  tmp.writeFile("go", "");
  EXPECT_EQ(child.wait(std::chrono::seconds(60)), 0) << child.errors();
  // The installed copy is the payload that was checked, not the one written later.
  EXPECT_EQ(installed("Contents/Info.plist"), "version new");
}

}  // namespace

namespace {

// What an installer killed on the way leaves in the target: its staging
// folder, with the lock file beside it that nobody holds any more.
std::string abandonedStaging(const TempDir& tmp, const std::string& name, bool withLock = true) {
  std::string staging = tmp.makeDir("apps/.installer-staging-" + name);
  tmp.makeDir("apps/.installer-staging-" + name + "/payload/Half.app/Contents");
  if (withLock) tmp.writeFile("apps/.installer-staging-" + name + ".lock", "");
  return staging;
}

TEST(PayloadInstaller, AbandonedStagingIsRecoveredBeforeTheNextInstallation) {
  const struct {
    const char* label;
    bool movedAside;    // the old application was moved into staging
    bool newArrived;    // and the new one had arrived in its place
    const char* expectedApp;
    // Each case describes how far the killed installation had got when it stopped.
    bool lockLeft = true;  // killed before removing its lock (the last step)
  } cases[] = {
      {"killed while extracting", false, false, "old"},
      {"killed between the two moves", true, false, "old"},
      {"killed before clearing up", true, true, "new"},
      {"killed after removing its lock", false, false, "old", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir tmp;
    std::string staging = abandonedStaging(tmp, "dead01", c.lockLeft);
    // An old copy moved aside lives under replaced/ in the staging folder.
    if (c.movedAside) tmp.writeFile("apps/.installer-staging-dead01/replaced/" + kApp + "/Contents/Info.plist", "old");
    // The application's usual place holds the new copy once it arrived, or the old one that was
    // never moved aside; between the two moves it is empty.
    if (!c.movedAside || c.newArrived) tmp.writeFile("apps/" + kApp + "/Contents/Info.plist", c.newArrived ? "new" : "old");
    // A package without the application: what happens to it is the recovery alone.
    writeArchive(tmp / "Archive.pax.gz", {{"Other.app/Contents/Info.plist", "other"}});
    // A default PayloadInstaller recovers the abandoned staging before installing.
    installer::PayloadInstaller().install(tmp / "Archive.pax.gz", tmp / "apps");
    // Everything not yet in place goes back: only a completed second move keeps "new".
    EXPECT_EQ(readWholeFile(tmp / ("apps/" + kApp + "/Contents/Info.plist")), c.expectedApp);
    EXPECT_EQ(readWholeFile(tmp / "apps/Other.app/Contents/Info.plist"), "other");
    EXPECT_THAT(stagingFolders(tmp / "apps"), IsEmpty());
  }
}

TEST(PayloadInstaller, StagingOfARunningInstallerIsLeftAlone) {
  TempDir tmp;
  std::string live = abandonedStaging(tmp, "live01");
  // An exclusive, non-blocking lock on the lock file, held through the installation so the folder
  // counts as in use.
  int lock = ::open((live + ".lock").c_str(), O_RDWR);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);  // as its installer holds it
  writeArchive(tmp / "Archive.pax.gz", {{"Other.app/Contents/Info.plist", "other"}});
  installer::PayloadInstaller().install(tmp / "Archive.pax.gz", tmp / "apps");
  ::close(lock);
  EXPECT_TRUE(fs::exists(live + "/payload/Half.app"));
  // Two entries: the live folder and its lock, both untouched.
  EXPECT_EQ(stagingFolders(tmp / "apps").size(), 2u);  // the folder and its lock
}

TEST_F(InstallerProgram, KilledDuringTheInstallationLeavesNoHalfApplication) {
  installOld();
  auto payload = application("new");
  // 24 << 20 bytes, 25,165,824 of incompressible noise, so the extraction lasts long enough to be
  // killed during it.
  payload.push_back({kApp + "/Contents/Resources/big.bin", noise(24u << 20)});
  makePackage({"Install"}, payload);
  // An empty script: with Install alone no answer is needed.
  tmp.writeFile("script", "");
  {
    ChildProcess child(kInstaller, {pkg}, env, tmp / "out");
    // Killed as soon as its staging folder shows: during the extraction.
    for (int i = 0; i < 2000 && stagingFolders(apps).empty(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The child is killed and reaped inside this block, before the folder is examined.
    child.kill();
    child.wait(std::chrono::seconds(10));
  }
  // Either the old application or the new one, whole; never a part of it.
  std::string version = installed("Contents/Info.plist");
  EXPECT_TRUE(version == "version old" || version == "version new") << version;
  // A copy reported as new must also hold the whole large file.
  if (version == "version new") {
    EXPECT_EQ(fs::file_size(apps + "/" + kApp + "/Contents/Resources/big.bin"), 24u << 20);
  }
  // The next installation clears up what the killed one left.
  EXPECT_EQ(run(""), 0) << errors;
  EXPECT_EQ(installed("Contents/Info.plist"), "version new");
  EXPECT_FALSE(fs::exists(apps + "/" + kApp + "/Contents/Resources/old-only.txt"));
  EXPECT_THAT(stagingFolders(apps), IsEmpty());
}

}  // namespace

namespace {

// Everything below `root`, links not followed: each entry's type and
// permissions, a file's content, a link's target.
std::map<std::string, std::string> treeState(const std::string& root) {
  // lstat does not follow links: a link is reported as one, with its target, and never as what it
  // leads to.
  auto describe = [](const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return std::string("missing");
    std::ostringstream out;
    // The mode in octal, type bits included, so a change of kind or permissions changes the
    // string.
    out << std::oct << st.st_mode;
    if (S_ISREG(st.st_mode)) out << " " << readWholeFile(path);
    if (S_ISLNK(st.st_mode)) out << " -> " << fs::read_symlink(path).string();
    return out.str();
  };
  // The root's own state is kept under ".".
  std::map<std::string, std::string> state{{".", describe(root)}};
  std::error_code ec;
  // The iterator does not follow directory links by default; increment(ec) ends the loop on the
  // first error instead of throwing.
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    state[fs::relative(it->path(), root).string()] = describe(it->path());
  }
  // A walk stopped by an error fails the test, so a partial map cannot pass the comparison.
  EXPECT_FALSE(ec) << root << ": " << ec.message();
  return state;
}

// A folder only its owner may enter, holding files and a folder of its own.
std::string privateFolder(const TempDir& tmp, const std::string& name) {
  std::string folder = tmp.makeDir(name);
  tmp.writeFile(name + "/secret.txt", "secret");
  tmp.writeFile(name + "/inner/more.txt", "more");
  // What an abandoned staging folder's own layout would lead to.
  tmp.writeFile(name + "/replaced/Victim.app/Contents/Info.plist", "victim");
  tmp.writeFile(name + "/payload/Half.app/Contents/Info.plist", "half");
  // The files are made owner-only before their folders, then inner, then the folder itself, 0700.
  for (const char* file : {"/secret.txt", "/inner/more.txt"}) EXPECT_EQ(::chmod((folder + file).c_str(), 0600), 0);
  for (const char* sub : {"/inner", ""}) EXPECT_EQ(::chmod((folder + sub).c_str(), 0700), 0);
  return folder;
}

// A link anywhere in an abandoned staging folder, to a folder outside
// (root-only, with files): the recovery removes the link and neither
// moves, removes nor changes the permissions of anything it leads to.
TEST(PayloadInstaller, RecoveryNeverReachesThroughALinkInAnAbandonedStagingFolder) {
  const struct {
    const char* label;
    std::string link;  // below apps/.installer-staging-dead01, "" for the folder itself
    bool withLock;
  } cases[] = {
      {"the folder of items moved aside", "/replaced", true},
      {"the folder of items moved aside, no lock left", "/replaced", false},
      {"the payload folder", "/payload", true},
      {"a folder deeper in the payload", "/payload/Half.app/Contents", true},
      {"the staging folder itself", "", true},
      {"the staging folder itself, no lock left", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir tmp;
    const std::string outside = privateFolder(tmp, "outside");
    const auto before = treeState(outside);
    const std::string staging = abandonedStaging(tmp, "dead01", c.withLock);
    // An item moved aside that should go home when the staging folder is real.
    tmp.writeFile("apps/.installer-staging-dead01/replaced/Moved.app/Contents/Info.plist", "moved");
    const std::string link = staging + c.link;
    // Whatever stood at the link's path is removed first, for "" the whole staging folder,
    // Moved.app included when it lay below.
    fs::remove_all(link);
    // The removed folder's place now holds a directory link to the private folder.
    fs::create_directory_symlink(outside, link);

    writeArchive(tmp / "Archive.pax.gz", {{"Other.app/Contents/Info.plist", "other"}});
    installer::PayloadInstaller().install(tmp / "Archive.pax.gz", tmp / "apps");

    // The private folder's tree, modes and contents, must be unchanged.
    EXPECT_EQ(treeState(outside), before);
    // Victim.app lies under outside/replaced, so it would appear here only if the recovery moved
    // items through the link.
    EXPECT_FALSE(fs::exists(tmp / "apps/Victim.app")) << "an item was taken from the folder outside";
    EXPECT_FALSE(fs::exists(fs::symlink_status(link))) << "the link is left";
    EXPECT_EQ(readWholeFile(tmp / "apps/Other.app/Contents/Info.plist"), "other");
    if (c.link != "/replaced" && !c.link.empty()) {
      // The staging folder was real: what it held aside still goes home.
      EXPECT_EQ(readWholeFile(tmp / "apps/Moved.app/Contents/Info.plist"), "moved");
    }
    EXPECT_THAT(stagingFolders(tmp / "apps"), IsEmpty());
  }
}

// A folder of a staging folder that another user swaps for a link to a
// root-only folder while the clean-up walks it (after it was seen as a
// folder, before it is opened): the link is removed, the folder it leads
// to keeps its permissions and everything in it.
TEST(PayloadInstaller, AFolderSwappedForALinkDuringTheCleanUpIsNotFollowed) {
  const struct {
    const char* label;
    bool abandoned;       // else the installation's own staging folder
    std::string swapped;  // the end of the folder's path
  } cases[] = {
      {"recovering an abandoned staging folder", true, "/payload/Half.app"},
      {"clearing up after an installation", false, "/replaced/" + kApp},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir tmp;
    const std::string outside = privateFolder(tmp, "outside");
    const auto before = treeState(outside);
    // The abandoned case adds a staging folder whose payload has a folder deeper than Contents.
    if (c.abandoned) {
      abandonedStaging(tmp, "dead01");
      tmp.writeFile("apps/.installer-staging-dead01/payload/Half.app/Contents/MacOS/Half", "half");
    }
    tmp.writeFile("apps/" + kApp + "/Contents/Info.plist", "old");
    // The old application folder gets 0755.
    ASSERT_EQ(::chmod((tmp / ("apps/" + kApp)).c_str(), 0755), 0);
    writeArchive(tmp / "Archive.pax.gz", {{kApp + "/Contents/Info.plist", "new"}});

    int swaps = 0;
    std::vector<std::string> seen;
    // The rename function is left empty, and the second function is called with each folder the
    // clean-up reaches; here the first one ending with the case's suffix is moved out of the way
    // and replaced with a link to the private folder.
    installer::PayloadInstaller payload({}, [&](const std::string& folder) {
      seen.push_back(folder);
      if (swaps > 0 || !folder.ends_with(c.swapped)) return;
      ++swaps;
      fs::rename(folder, tmp / "moved-away");  // out of the clean-up's reach
      fs::create_directory_symlink(outside, folder);
    });
    payload.install(tmp / "Archive.pax.gz", tmp / "apps");

    // Exactly one swap proves the clean-up reached the folder; the folders seen are printed when
    // it did not.
    ASSERT_EQ(swaps, 1) << ::testing::PrintToString(seen);
    EXPECT_EQ(treeState(outside), before);
    // The installation itself still succeeds and the staging is gone.
    EXPECT_EQ(readWholeFile(tmp / ("apps/" + kApp + "/Contents/Info.plist")), "new");
    EXPECT_THAT(stagingFolders(tmp / "apps"), IsEmpty());
  }
}

}  // namespace
