/*
 * Unit tests for `publish::updateVersionFile`, which takes a version file's text plus one
 * release's values and returns new text with that system release's mac entry added or replaced.
 * The parameterised cases compare the exact output and then re-parse it with `CXpdReader` to check
 * that the entry reads back. The refusal cases expect a `PublishError` whose message contains the
 * stated reason.
 */
#include "VersionFile.h"

#include <gtest/gtest.h>

#include <string>

#include "CXpdReader.h"
#include "PublishError.h"

namespace {

using publish::EntryValues;
using publish::updateVersionFile;

// System release 3.0, image URI, protocol version 2 and minimum version 2.5, in that order.
const EntryValues kRelease{"3.0", "http://h/TSLInstaller.dmg", "2", "2.5"};
// The block a new entry is expected to be, with LF line ends.
const std::string kNewEntry =
    "[TSLINST2/mac3.0]\nC2_URI=http://h/TSLInstaller.dmg\nC2_ProtocolVersion=2\nC2_ProductVersionMin=2.5\n";

struct Case {
  const char* name;
  std::string before;
  std::string after;
};

class VersionFileUpdate : public testing::TestWithParam<Case> {};

TEST_P(VersionFileUpdate, AddsOrReplacesOnlyTheReleasesEntry) {
  const Case& c = GetParam();
  std::string updated = updateVersionFile(c.before, kRelease);
  EXPECT_EQ(updated, c.after);
  CXpdReader reader;
  ASSERT_TRUE(reader.Parse(updated.data(), updated.size()));
  CXpdReader::EntryPtr entry;
  // The entry just written must be the one selected for system release 3.0.
  ASSERT_TRUE(reader.SelectUpdater("3.0", entry));
  EXPECT_EQ(CXpdReader::GetValue(*entry, "C2_URI"), kRelease.uri);
  EXPECT_EQ(CXpdReader::GetValue(*entry, "C2_ProtocolVersion"), kRelease.protocolVersion);
  EXPECT_EQ(CXpdReader::GetValue(*entry, "C2_ProductVersionMin"), kRelease.minimumVersion);
}

// Ends with a blank line after the last entry, and the mac10.6 header carries a trailing comment
// that must stay untouched.
const std::string kOthers =
    "# versions\r\n"  // a CR on one line does not make the file's lines CRLF
    "[TSLINST2]\n"
    "ignored=before any section\n"
    "[TSLINST2/win]\n"
    "C2_URI=http://h/setup.exe\n"
    "[TSLINST2/mac10.6]  # old systems\n"
    "C2_URI=http://h/old.dmg\n"
    "\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, VersionFileUpdate,
    testing::Values(
        Case{"NewFile", "", "[TSLINST2]\n" + kNewEntry},
        Case{"NoSectionYet", "# nothing here yet", "# nothing here yet\n[TSLINST2]\n" + kNewEntry},
        Case{"AfterTheLastEntry", kOthers, kOthers + kNewEntry},
        Case{"BeforeTheSectionAfterTheLastEntry", kOthers + "[Other]\nx=y\n", kOthers + kNewEntry + "[Other]\nx=y\n"},
        Case{"NoEntryYet", "[TSLINST2]\nstray=1\n[TSLINST2/win]\nC2_URI=w\n",
             "[TSLINST2]\nstray=1\n" + kNewEntry + "[TSLINST2/win]\nC2_URI=w\n"},
        Case{"LastLineWithoutLineFeed", "[TSLINST2]\n[TSLINST2/mac10.6]\nC2_URI=http://h/old.dmg",
             "[TSLINST2]\n[TSLINST2/mac10.6]\nC2_URI=http://h/old.dmg\n" + kNewEntry},
        Case{"CrLfFile", "[TSLINST2]\r\n[TSLINST2/mac10.6]\r\nC2_URI=a\r\n",
             "[TSLINST2]\r\n[TSLINST2/mac10.6]\r\nC2_URI=a\r\n[TSLINST2/mac3.0]\r\nC2_URI=http://h/TSLInstaller.dmg\r\n"
             "C2_ProtocolVersion=2\r\nC2_ProductVersionMin=2.5\r\n"},
        // The header, comments and other keys of the entry stay; its
        // earlier lines for the three keys (an emptying one too) go.
        Case{"ReplacesTheEntry",
             "[TSLINST2]\n[TSLINST2/mac3.0.0]   # current\nC2_URI=http://h/a.dmg\n# note\nC2_Extra=keep\n"
             "C2_ProtocolVersion=1 # was\nC2_ProductVersionMin=\n[TSLINST2/mac10.6]\nC2_URI=old\n",
             "[TSLINST2]\n[TSLINST2/mac3.0.0]   # current\nC2_URI=http://h/TSLInstaller.dmg\nC2_ProtocolVersion=2\n"
             "C2_ProductVersionMin=2.5\n# note\nC2_Extra=keep\n[TSLINST2/mac10.6]\nC2_URI=old\n"},
        Case{"ReplacesTheLastEntryWithoutLineFeed", "[TSLINST2]\n[TSLINST2/mac3.0]\nC2_URI=a",
             "[TSLINST2]\n" + kNewEntry}),
    [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

TEST(VersionFileRefusal, RefusesWhatItCannotChangeSafely) {
  struct Refusal {
    std::string before;
    EntryValues values;
    const char* why;
  };
  // Two headers that both mean 3.0 cannot be told apart. The URI may not hold "#" or a line break,
  // the protocol may not hold blanks, the minimum may not be empty, and the system release must be
  // numeric with at most four parts.
  const Refusal refusals[] = {
      {"[TSLINST2]\n[TSLINST2/mac3.0]\nC2_URI=a\n[TSLINST2/mac3.0.0.0]\nC2_URI=b\n", kRelease, "2 entries"},
      // The header on the last line is no entry now; a line feed would make it one.
      {"[TSLINST2]\n[TSLINST2/mac10.7]\nC2_URI=a\n[TSLINST2/mac10.6]", kRelease, "other entries"},
      {"", {"3.0", "http://h/a#b.dmg", "2", "2.5"}, "\"#\""},
      {"", {"3.0", "http://h/a.dmg\nC2_URI=x", "2", "2.5"}, "line break"},
      {"", {"3.0", "http://h/a.dmg", "2 ", "2.5"}, "blanks"},
      {"", {"3.0", "http://h/a.dmg", "2", ""}, "empty"},
      {"", {"3.x", "http://h/a.dmg", "2", "2.5"}, "system release"},
      {"", {"1.2.3.4.5", "http://h/a.dmg", "2", "2.5"}, "system release"},
  };
  for (const auto& r : refusals) {
    try {
      updateVersionFile(r.before, r.values);
      // Reached only when no exception was thrown, so an accepted input fails the test.
      ADD_FAILURE() << "accepted: " << r.before << " / " << r.values.uri;
    } catch (const publish::PublishError& e) {
      EXPECT_NE(std::string(e.what()).find(r.why), std::string::npos) << e.what();
    }
  }
}

}  // namespace
