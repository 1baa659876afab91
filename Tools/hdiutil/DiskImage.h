#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace hdiutil {

// What an operation came to: ok, or the reason it failed (one line).
struct Outcome {
  bool ok = true;
  std::string error;

  static Outcome success() { return {}; }
  static Outcome failure(std::string why) { return {false, std::move(why)}; }
};

// Bounds on what attaching one image may create (see attach below).
struct AttachLimits {
  std::uint64_t expansionFactor = 4;
  std::uint64_t expansionAllowance = std::uint64_t{64} << 20;
  std::uint64_t maxItems = 100000;
  std::size_t maxDepth = 64;
  std::size_t maxPathBytes = 4096;

  // Takes "FACTOR" or "FACTOR+BYTES" (BYTES may end in K, M or G, powers
  // of 1024); false, changing nothing, for anything else.
  bool setExpansion(std::string_view text);
};

// Disk images without root. An image is an ISO 9660 file with Rock Ridge
// extensions; "attaching" it extracts its contents into the mount point and
// "detaching" removes them again.
//
// attach: the mount point must be an existing, empty, writable directory.
// Entries with an absolute path, a ".." component, a path through a
// symbolic link, a duplicate path, or a type other than file, directory,
// symbolic link and hard link to an extracted file make the whole attach
// fail. Modes keep their permission bits without setuid, setgid and sticky
// bits, as on a mounted volume; folders get theirs once everything is in
// place. What an image may expand to is bounded (AttachLimits): the file
// data written, counted as it is written whatever the entries declare, at
// most `expansionFactor` times the image's size plus `expansionAllowance`
// (4 times plus 64 MiB unless `hdiutil` is given TSL_HDIUTIL_MAX_EXPANSION,
// "FACTOR" or "FACTOR+BYTES", BYTES with an optional K, M or G); the file
// system of the mount point keeps at least 5% of its size or 256 MiB free,
// whichever is less (file data rounded up to its blocks, a block for every
// other item); at most 100,000 items, counting the folders an image implies
// without listing them; paths at most 64 components and 4096 bytes long.
// Reaching any of these fails the attach. On any failure (including
// SIGINT, SIGTERM, SIGHUP arriving meanwhile) everything extracted is
// removed again and the mount point is left empty with its former mode.
//
// detach: the mount point must resolve to a directory strictly inside
// `mountRoot`; its contents are removed without following symbolic links
// or entering other file systems, and it is left in place, empty and owner
// writable again. Detaching an empty mount point succeeds.
//
// create: writes the tree under `srcFolder` (files, directories, symbolic
// links, with their modes and names as they are) to `image`. The image
// appears complete or not at all; an existing image is replaced only when
// `overwrite` is set. The format keeps folders at most 8 deep and moves
// deeper ones aside (Rock Ridge relocation, undone by readers); the writer
// (libarchive 3.6) fails at moving a folder twice or two of the same name,
// so trees with folders more than 13 deep, or two folders 8 deep with the
// same name, are refused. The writer runs in a child process, so that a
// fault in it fails the create instead of ending the program.
class DiskImage {
 public:
  static Outcome create(const std::string& srcFolder, const std::string& image, const std::string& volumeName,
                        bool overwrite);
  static Outcome attach(const std::string& image, const std::string& mountPoint, const AttachLimits& limits = {});
  static Outcome detach(const std::string& mountPoint, const std::string& mountRoot);
};

}  // namespace hdiutil
