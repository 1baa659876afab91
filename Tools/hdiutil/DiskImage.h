#pragma once

#include <string>

namespace hdiutil {

// What an operation came to: ok, or the reason it failed (one line).
struct Outcome {
  bool ok = true;
  std::string error;

  static Outcome success() { return {}; }
  static Outcome failure(std::string why) { return {false, std::move(why)}; }
};

// Disk images without root. An image is an ISO 9660 file with Rock Ridge
// extensions; "attaching" it extracts its contents into the mount point and
// "detaching" removes them again.
//
// attach: the mount point must be an existing, empty, writable directory.
// Entries with an absolute path, a ".." component, a path through a
// symbolic link, a duplicate path, or a type other than file, directory,
// symbolic link and hard link to an extracted file make the whole attach
// fail. Modes keep their permission bits without setuid, setgid, sticky and
// any write bit, so the tree behaves like a read-only volume; the mount
// point itself loses its write bits too. On any failure (including SIGINT,
// SIGTERM, SIGHUP arriving meanwhile) everything extracted is removed
// again and the mount point is left empty with its former mode.
//
// detach: the mount point must resolve to a directory strictly inside
// `mountRoot`; its contents are removed without following symbolic links
// or entering other file systems, and it is left in place, empty and owner
// writable again. Detaching an empty mount point succeeds.
//
// create: writes the tree under `srcFolder` (files, directories, symbolic
// links, with their modes and names as they are) to `image`. The image
// appears complete or not at all; an existing image is replaced only when
// `overwrite` is set.
class DiskImage {
 public:
  static Outcome create(const std::string& srcFolder, const std::string& image, const std::string& volumeName,
                        bool overwrite);
  static Outcome attach(const std::string& image, const std::string& mountPoint);
  static Outcome detach(const std::string& mountPoint, const std::string& mountRoot);
};

}  // namespace hdiutil
