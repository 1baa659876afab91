#pragma once

#include <sys/types.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace codesign {

// Where a signed package keeps its manifest and the manifest's signature,
// relative to the package folder. Nothing below this folder is listed.
inline constexpr const char* kSignatureFolder = "Contents/_PackageSignature";
inline constexpr const char* kManifestName = "manifest";
inline constexpr const char* kManifestSignatureName = "manifest.p7s";

// One item of a package folder.
struct ManifestEntry {
  enum class Type { Directory, File, Link };
  std::string path;  // relative to the package folder, '/'-separated, raw bytes
  Type type = Type::File;
  mode_t mode = 0;   // permission bits (0777 at most); directories and files
  std::uint64_t size = 0;                     // files
  std::array<unsigned char, 32> sha256{};     // files
  std::string target;                         // links, raw bytes
};

// The list of everything in a package folder, in one canonical text form
// that is signed as it stands. Version 1:
//
//   tessel-package-manifest 1\n
//   then one line per item, ending in "\n":
//     PATH dir MODE
//     PATH file MODE SIZE SHA256
//     PATH link TARGET
//
// PATH and TARGET are byte strings written with every byte outside
// '!'..'~', and '%' itself, as "%XX" (two upper-case hex digits); so no
// field holds a blank and every name, however odd, has exactly one form.
// MODE is four octal digits (at most 0777), SIZE decimal without leading
// zeros, SHA256 64 lower-case hex digits. Lines are sorted by their encoded
// PATH, byte by byte, each PATH once; the package folder itself is not
// listed, nor is kSignatureFolder or anything in it.
//
// A PATH is relative: non-empty components other than "." and "..", at
// most kMaxDepth of them and kMaxPathBytes in all, and its parent folder
// is listed as a "dir" (unless it is the package folder). A TARGET is a
// relative path that stays inside the package when followed from the
// link's folder, and never steps through another listed link on the way.
//
// parse() accepts only this exact form: its input is byte for byte what
// serialize() makes of the result.
class PackageManifest {
 public:
  static constexpr std::size_t kMaxBytes = 16u * 1024u * 1024u;
  static constexpr std::size_t kMaxEntries = 100000;
  static constexpr std::size_t kMaxDepth = 64;
  static constexpr std::size_t kMaxPathBytes = 4096;

  // Throws ManifestError naming the first problem (with its line number).
  static PackageManifest parse(std::string_view bytes);

  // Adds an entry; the checks of parse() apply when the manifest is
  // serialized or finished. Throws ManifestError on a duplicate path or
  // when the caps would be passed.
  void add(ManifestEntry entry);
  // Sorts and checks the entries as parse() would. Throws ManifestError.
  void finish();
  std::string serialize() const;

  const std::vector<ManifestEntry>& entries() const { return entries_; }
  const ManifestEntry* find(std::string_view path) const;

 private:
  void index();

  std::vector<ManifestEntry> entries_;  // sorted by encoded path once finished
  std::unordered_map<std::string, std::size_t> byPath_;
};

class ManifestError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The manifest's text form of a path or link target.
std::string encodeManifestPath(std::string_view raw);

}  // namespace codesign
