/*
 * Runs the built `tsl-publish` tool as a child process in a temporary work directory. `release`
 * builds an installer image and adds or updates the matching entry in the folder's TSLVersion.xpd,
 * and `verify` checks each entry's image and signature against trust anchors. Results are read
 * back through `CXpdReader` and the tool's exit status, stdout and stderr. The child's environment
 * holds only TMPDIR and PATH, so all temporary work lands in `tmp_`, which must be empty
 * afterwards.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "CXpdReader.h"
#include "ChildProcess.h"
#include "SigningKit.h"
#include "TempDir.h"

namespace {

namespace fs = std::filesystem;

const std::string kTool = std::string(TSL_LIBEXEC_DIR) + "/tsl-publish";
const std::string kHdiutil = std::string(TSL_LIBEXEC_DIR) + "/hdiutil";
// Every C2_URI value the tool writes is expected to start with this base, followed by the image's
// file name.
const std::string kBase = "http://127.0.0.1:8080/tsl/module/mac/";

// `status` is the exit code, minus the signal number when the child was killed, or -1 when it did
// not end in time.
struct Outcome {
  int status;
  std::string out, err;
};

class PublishTool : public testing::Test {
 public:
  Outcome run(const std::string& program, const std::vector<std::string>& args) {
    // Output files go into the work directory rather than `tmp_`, so `tmp_` only ever holds what
    // the tool itself leaves behind.
    ChildProcess child(program, args, {{"TMPDIR", tmp_}, {"PATH", "/usr/bin:/bin"}}, work_.path());
    auto status = child.wait(std::chrono::seconds(120));
    // On timeout the `ChildProcess` destructor kills and reaps the tool before `run` returns.
    EXPECT_TRUE(status.has_value()) << program << " did not end";
    return {status.value_or(-1), child.output(), child.errors()};
  }

  // `signer` picks the key and certificate from the signing kit, while the chain stays shared;
  // passing "other" signs with a different identity.
  Outcome release(const std::string& systemRelease, const std::string& version, const std::string& minimum,
              const std::string& image, const std::string& signer = "orvo") {
    const auto& kit = SigningKit::get();
    return run(kTool, {"release", "--app", std::string(TSL_BUNDLE_DIR) + "/Tessel Dezerudav.app", "--section",
                       "Introduction", "--section", std::string(TSL_BUNDLE_DIR) + "/PreparingSection.bundle",
                       "--section", "Install", "--section",
                       std::string(TSL_BUNDLE_DIR) + "/PostInstallSection.bundle", "--section", "Summary",
                       "--version", version, "--system-release", systemRelease, "--protocol-version", "1",
                       "--minimum-version", minimum, "--key", kit.path(signer + ".key"), "--cert",
                       kit.path(signer + ".pem"), "--chain", kit.path("chain.pem"), "--base-url", kBase, "--image",
                       image, folder_});
  }

  Outcome verify() { return run(kTool, {"verify", "--anchors", SigningKit::get().anchors(), folder_}); }

  // Appends a byte to the payload inside the image, as an attacker on the
  // server would, and makes the image again.
  void tamperWithImage(const std::string& image) {
    // Mounts the image, appends one byte to the compressed payload inside the package, then
    // rebuilds the image over the same file with `-ov`, so the package's signature no longer
    // matches.
    std::string volume = work_.makeDir("tamper");
    ASSERT_EQ(run(kHdiutil, {"attach", image, "-quiet", "-mountpoint", volume}).status, 0);
    std::ofstream(volume + "/TSLInstaller.pkg/Contents/Archive.pax.gz", std::ios::app | std::ios::binary) << 'x';
    ASSERT_EQ(run(kHdiutil, {"create", "-srcfolder", volume, "-format", "ISO", "-ov", "-quiet", image}).status, 0);
  }

  std::string versionFile() const { return readWholeFile(folder_ + "/TSLVersion.xpd"); }
  void writeVersionFile(const std::string& text) const {
    // Binary mode with truncation writes the text exactly as given, line endings included.
    std::ofstream(folder_ + "/TSLVersion.xpd", std::ios::binary | std::ios::trunc) << text;
  }

  // `work_` is declared first, so it is built before `folder_` and `tmp_`, which are derived from
  // it. `folder_` itself is not created here.
  TempDir work_;
  std::string folder_ = work_ / "published";
  std::string tmp_ = work_.makeDir("tmp");
};

TEST_F(PublishTool, EveryCommandAnswersHelp) {
  for (std::vector<std::string> args : {std::vector<std::string>{"--help"}, {"release", "--help"}, {"verify", "--help"}}) {
    Outcome r = run(kTool, args);
    EXPECT_EQ(r.status, 0) << args.front();
    EXPECT_NE(r.out.find("usage: tsl-publish"), std::string::npos) << r.out;
  }
  // Exit status 2 marks a usage error: `release` without its options, or an unknown command.
  EXPECT_EQ(run(kTool, {"release", folder_}).status, 2);
  EXPECT_EQ(run(kTool, {"publish"}).status, 2);
}

TEST_F(PublishTool, ReleaseIntoAnEmptyFolderMakesWhatTheLauncherReads) {
  // The published folder does not exist yet, so `release` has to create it.
  Outcome made = release("3.0", "2.5.0.0", "2.0", "TSLInstaller.dmg");
  ASSERT_EQ(made.status, 0) << made.err;
  EXPECT_TRUE(fs::is_regular_file(folder_ + "/TSLInstaller.dmg"));
  std::string text = versionFile();
  CXpdReader reader;
  ASSERT_TRUE(reader.Parse(text.data(), text.size())) << text;
  CXpdReader::EntryPtr entry;
  // An older installed application on this system is offered the update.
  EXPECT_EQ(reader.Evaluate("3.2", "1", {1, 2, 0, 0}, entry), CXpdReader::kUpdateOffered);
  ASSERT_TRUE(entry);
  EXPECT_EQ(CXpdReader::GetValue(*entry, "C2_URI"), kBase + "TSLInstaller.dmg");
  EXPECT_EQ(reader.Evaluate("2.9", "1", {1, 2, 0, 0}, entry), CXpdReader::kNoSuitableEntry);

  Outcome checked = verify();
  EXPECT_EQ(checked.status, 0) << checked.err;
  EXPECT_NE(checked.out.find("holds version 2.5.0.0"), std::string::npos) << checked.out;
  // Nothing of the work is left behind.
  EXPECT_TRUE(fs::is_empty(tmp_));
}

TEST_F(PublishTool, AnotherSystemReleaseKeepsTheFirstEntryByteForByte) {
  fs::create_directories(folder_);
  // The file's first line ends in CRLF, and the tool must keep this text unchanged at the front.
  const std::string first = "# maker's notes\r\n";
  writeVersionFile(first);
  ASSERT_EQ(release("3.0", "2.5.0.0", "2.0", "TSLInstaller-3.0.dmg").status, 0);
  const std::string withOne = versionFile();
  ASSERT_TRUE(withOne.starts_with(first)) << withOne;
  Outcome second = release("4.0", "2.6.0.0", "2.6", "TSLInstaller-4.0.dmg");
  ASSERT_EQ(second.status, 0) << second.err;
  const std::string withTwo = versionFile();
  EXPECT_TRUE(withTwo.starts_with(withOne)) << withTwo;
  // New lines end as the file's first one does.
  EXPECT_NE(withTwo.find("[TSLINST2/mac4.0]\r\nC2_URI=" + kBase + "TSLInstaller-4.0.dmg\r\n"), std::string::npos);
  Outcome checked = verify();
  EXPECT_EQ(checked.status, 0) << checked.err;
  EXPECT_NE(checked.out.find("TSLInstaller-3.0.dmg holds version 2.5.0.0"), std::string::npos) << checked.out;
  EXPECT_NE(checked.out.find("TSLInstaller-4.0.dmg holds version 2.6.0.0"), std::string::npos) << checked.out;
}

TEST_F(PublishTool, ReleasingAgainReplacesTheEntryAndNothingElse) {
  fs::create_directories(folder_);
  // The entry for 3.0 already exists between other text: its three values change in place, while
  // `C2_Notes` and the win entry stay where they are.
  const std::string head = "[TSLINST2]\n[TSLINST2/mac3.0]\n";
  const std::string tail = "C2_Notes=kept\n[TSLINST2/win]\nC2_URI=http://h/setup.exe\n";
  writeVersionFile(head + "C2_URI=http://h/old.dmg\nC2_ProtocolVersion=0\nC2_ProductVersionMin=1.0\n" + tail);
  Outcome made = release("3.0", "2.7.0.0", "2.7", "TSLInstaller-2.7.dmg");
  ASSERT_EQ(made.status, 0) << made.err;
  EXPECT_EQ(versionFile(), head + "C2_URI=" + kBase + "TSLInstaller-2.7.dmg\nC2_ProtocolVersion=1\n" +
                               "C2_ProductVersionMin=2.7\n" + tail);
  EXPECT_EQ(verify().status, 0);
}

TEST_F(PublishTool, ReleaseRefusesAVersionBelowItsMinimumAndLeavesTheFolderAlone) {
  Outcome refused = release("3.0", "2.5.0.0", "2.6", "TSLInstaller.dmg");
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("below the minimum"), std::string::npos) << refused.err;
  EXPECT_FALSE(fs::exists(folder_ + "/TSLVersion.xpd"));
  EXPECT_FALSE(fs::exists(folder_ + "/TSLInstaller.dmg"));
}

TEST_F(PublishTool, VerifyNamesEachProblemOfAPublishedFolder) {
  struct Problem {
    const char* name;
    std::function<void(PublishTool&)> make;
    const char* message;
  };
  const Problem problems[] = {
      {"missing image", [](PublishTool& t) { fs::remove(t.folder_ + "/TSLInstaller-3.0.dmg"); },
       "mac3.0.0.0: image TSLInstaller-3.0.dmg is missing"},
      {"tampered package",
       [](PublishTool& t) { t.tamperWithImage(t.folder_ + "/TSLInstaller-3.0.dmg"); },
       "mac3.0.0.0: TSLInstaller-3.0.dmg: the whole-package signature does not verify"},
      {"another organisation", [](PublishTool& t) { ASSERT_EQ(t.release("3.0", "2.5.0.0", "2.0", "TSLInstaller-3.0.dmg", "other").status, 0); },
       "the whole-package signature does not verify"},
      {"version below the minimum",
       [](PublishTool& t) {
         std::string text = t.versionFile();
         // `find` hits the mac3.0 entry first because it was released first. The 24 characters are
         // exactly "C2_ProductVersionMin=2.0".
         text.replace(text.find("C2_ProductVersionMin=2.0"), 24, "C2_ProductVersionMin=2.5.1");
         t.writeVersionFile(text);
       },
       "holds version 2.5.0.0, below the entry's minimum 2.5.1"},
      {"malformed version file", [](PublishTool& t) { t.writeVersionFile("<html>not found</html>\n"); },
       "no line \"[TSLINST2]\""},
      {"no image named", [](PublishTool& t) { t.writeVersionFile("[TSLINST2]\n[TSLINST2/mac3.0]\nC2_ProtocolVersion=1\n"); },
       "mac3.0.0.0: no C2_URI"},
  };
  for (const auto& problem : problems) {
    SCOPED_TRACE(problem.name);
    // Removes everything the last case left behind, so each problem starts from an empty folder.
    fs::remove_all(folder_);
    ASSERT_EQ(release("3.0", "2.5.0.0", "2.0", "TSLInstaller-3.0.dmg").status, 0);
    ASSERT_EQ(release("4.0", "2.5.0.0", "2.0", "TSLInstaller-4.0.dmg").status, 0);
    problem.make(*this);
    Outcome checked = verify();
    EXPECT_EQ(checked.status, 1);
    EXPECT_NE(checked.err.find(problem.message), std::string::npos) << checked.err;
    // One line per problem: the sound entry is not blamed.
    EXPECT_EQ(checked.err.find("mac4.0.0.0"), std::string::npos) << checked.err;
  }
}

}  // namespace
