// The whole-package manifest: its one text form, and what it may list.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "PackageManifest.h"

namespace {

using codesign::ManifestEntry;
using codesign::ManifestError;
using codesign::PackageManifest;
using ::testing::HasSubstr;

// Every manifest text must begin with exactly this line. The cases build their inputs by appending
// entry lines to it.
const std::string kHeader = "tessel-package-manifest 1\n";
const std::string kDigest(64, 'a');

// Builds an entry for add(). size and sha256 keep their defaults, which serialize writes as 0 and
// 64 zeros, as the odd-name line below shows.
ManifestEntry item(std::string path, ManifestEntry::Type type, mode_t mode, std::string target = {}) {
  ManifestEntry e;
  e.path = std::move(path);
  e.type = type;
  e.mode = mode;
  e.target = std::move(target);
  return e;
}
constexpr auto kDir = ManifestEntry::Type::Directory;
constexpr auto kFile = ManifestEntry::Type::File;
constexpr auto kLink = ManifestEntry::Type::Link;

// One file line; for example, file("a") gives "a file 0644 3 ", then 64 'a' digits and a newline.
// Passing size lets a case break just that field.
std::string file(const std::string& path, const std::string& size = "3") {
  return path + " file 0644 " + size + " " + kDigest + "\n";
}

TEST(PackageManifest, ParsesItsOwnFormBackByteForByte) {
  PackageManifest m;
  m.add(item("Contents", kDir, 0755));
  ManifestEntry archive = item("Contents/Archive.pax.gz", kFile, 0644);
  archive.size = 12;
  // Only the digest's first two bytes are set and the rest stay zero, hence 01ab followed by 60
  // zeros in the expected line.
  archive.sha256 = {0x01, 0xab};
  m.add(archive);
  // Holds a blank, a percent sign, a newline and a byte above 0x7F. The text form writes each of
  // these as an upper-case %XX escape.
  m.add(item("Contents/odd name %\n\xff", kFile, 0600));
  m.add(item("Contents/Current", kLink, 0, "Archive.pax.gz"));
  m.add(item("Contents/Plugins", kDir, 0700));
  m.add(item("Contents/Plugins/up", kLink, 0, "../Archive.pax.gz"));
  m.finish();
  // Entries come out in byte order, not the order they were added: the odd name was added third
  // but sorts last, because 'o' follows 'A', 'C' and 'P'. Links carry no mode field.
  std::string text = m.serialize();
  EXPECT_EQ(text,
            kHeader +
                "Contents dir 0755\n"
                "Contents/Archive.pax.gz file 0644 12 01ab" + std::string(60, '0') + "\n"
                "Contents/Current link Archive.pax.gz\n"
                "Contents/Plugins dir 0700\n"
                "Contents/Plugins/up link ../Archive.pax.gz\n"
                "Contents/odd%20name%20%25%0A%FF file 0600 0 " + std::string(64, '0') + "\n");
  // Parsing must undo every escape and serialize back to the same bytes, so each manifest has a
  // single text.
  PackageManifest back = PackageManifest::parse(text);
  ASSERT_EQ(back.entries().size(), 6u);
  const ManifestEntry* odd = back.find("Contents/odd name %\n\xff");
  ASSERT_NE(odd, nullptr);
  EXPECT_EQ(odd->mode, 0600u);
  EXPECT_EQ(back.find("Contents/Archive.pax.gz")->sha256[1], 0xab);
  EXPECT_EQ(back.find("Contents/Plugins/up")->target, "../Archive.pax.gz");
  EXPECT_EQ(back.serialize(), text);
}

// 9223372036854775808 is 2^63, one past the largest signed 64-bit size. The last case is 16 MiB of
// 'a' plus the 26-byte header, just over the cap.
TEST(PackageManifest, RefusesEveryOtherText) {
  const struct {
    const char* label;
    std::string text;
    const char* reason;
  } cases[] = {
      {"empty", "", "not a package manifest"},
      {"another version", "tessel-package-manifest 2\n", "not a package manifest"},
      {"cut last line", kHeader + "Contents dir 0755", "cut"},
      {"a path with ..", kHeader + "Contents dir 0755\n" + file("Contents/../x"), "\"..\""},
      {"a path with .", kHeader + "Contents dir 0755\n" + file("Contents/./x"), "\"..\""},
      {"an absolute path", kHeader + file("/etc"), "absolute"},
      {"an escaped slash making it absolute", kHeader + file("%2Fetc"), "absolute"},
      {"an empty component", kHeader + "Contents dir 0755\n" + file("Contents//x"), "empty component"},
      {"a NUL byte", kHeader + file("a%00b"), "NUL"},
      {"its folder not listed", kHeader + file("Contents/x"), "folder is not listed"},
      {"its folder a file", kHeader + file("Contents") + file("Contents/x"), "folder is not listed"},
      {"listed twice", kHeader + file("a") + file("a"), "twice"},
      {"out of order", kHeader + file("b") + file("a"), "canonical"},
      {"a lower-case escape", kHeader + file("a%0a"), "canonical"},
      {"an escape not needed", kHeader + file("%41"), "canonical"},
      {"a cut escape", kHeader + file("a%2"), "escape"},
      {"a bad escape", kHeader + file("a%zz"), "escape"},
      {"a leading zero in the size", kHeader + file("a", "03"), "canonical"},
      {"a negative size", kHeader + file("a", "-3"), "size"},
      {"a size past 2^63", kHeader + file("a", "9223372036854775808"), "size"},
      {"an upper-case digest", kHeader + "a file 0644 3 " + std::string(64, 'A') + "\n", "canonical"},
      {"a short digest", kHeader + "a file 0644 3 " + std::string(63, 'a') + "\n", "SHA-256"},
      {"a set-id mode", kHeader + "a file 4755 3 " + kDigest + "\n", "set-id"},
      {"a three-digit mode", kHeader + "a dir 755\n", "mode"},
      {"an unknown kind", kHeader + "a fifo 0644\n", "unknown kind"},
      {"a field too many", kHeader + "a dir 0755 x\n", "unknown kind"},
      {"two blanks", kHeader + "a  dir 0755\n", "unknown kind"},
      {"an empty line", kHeader + "\n", "too few"},
      {"a CR line end", kHeader + "a dir 0755\r\n", "mode"},
      {"the signature folder listed", kHeader + "Contents dir 0755\nContents/_PackageSignature dir 0755\n",
       "signature folder"},
      {"a link to an absolute path", kHeader + "a link /etc/passwd\n", "absolute"},
      {"a link leading out", kHeader + "Contents dir 0755\nContents/a link ../../x\n", "out of the package"},
      {"a link leading out after a detour", kHeader + "a link b/../../x\n", "out of the package"},
      {"a link through another link",
       kHeader + "Contents dir 0755\nContents/d dir 0755\nContents/d/up link ..\nContents/x link d/up/../..\n",
       "through another link"},
      {"an empty link target", kHeader + "a link \n", "target"},
      {"a path deeper than 64 folders",
       [] {
         // Builds d, d/d and so on. The first 64 lines are folders, so every path's folder is
         // listed and only the 65th, a file 65 components deep, breaks a rule.
         std::string text = kHeader, path;
         for (int i = 0; i < 65; ++i) {
           path += (i ? "/" : "") + std::string("d");
           text += path + (i < 64 ? " dir 0755\n" : " file 0644 0 " + kDigest + "\n");
         }
         return text;
       }(),
       "deeper"},
      {"larger than 16 MiB", kHeader + std::string(16 * 1024 * 1024, 'a'), "16 MiB"},
  };
  // Each text must throw ManifestError with the reason in its message. Any other exception type
  // fails the test, and a normal return reaches ADD_FAILURE.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    try {
      PackageManifest::parse(c.text);
      ADD_FAILURE() << "accepted";
    } catch (const ManifestError& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.reason));
    }
  }
}

TEST(PackageManifest, LinksMayPointAnywhereInsideTheirPackage) {
  // Each target is resolved from Contents/a: ".." ends at the package root and "d/../../Contents"
  // at Contents. Both stay inside, though d, e and f are never listed.
  for (std::string target : {"x", "./x", "../Contents/x", "d/..", "d/../../Contents", "..", "d/e/f/../../.."}) {
    SCOPED_TRACE(target);
    std::string text = kHeader + "Contents dir 0755\nContents/a link " + codesign::encodeManifestPath(target) + "\n";
    EXPECT_NO_THROW(PackageManifest::parse(text));
  }
}

TEST(PackageManifest, AddingPastTheCapsIsRefused) {
  PackageManifest m;
  // The names f0, f1 and so on are all distinct, so only the entry count can make the next add
  // throw, and it throws before finish() is called.
  for (std::size_t i = 0; i < PackageManifest::kMaxEntries; ++i) {
    m.add(item("f" + std::to_string(i), kFile, 0644));
  }
  EXPECT_THROW(m.add(item("one-more", kFile, 0644)), ManifestError);
}

}  // namespace
