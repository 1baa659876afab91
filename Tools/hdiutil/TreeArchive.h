#pragma once

#include <functional>
#include <string>

#include "DiskImage.h"

struct archive;
struct archive_entry;

namespace hdiutil {

// Looks at (and may adjust) each entry before it is written: `relative` is
// its path below the source folder, `full` its path on disk. A failure
// stops the writing with that outcome.
using EntryFilter = std::function<Outcome(archive_entry* entry, const std::string& relative, const std::string& full)>;

// Writes everything below `source` (not the folder itself) to the open
// archive `out`, names relative to `source`, parents before their contents,
// links stored as links, never followed. Devices, pipes and sockets fail
// the writing. Does not close `out`.
Outcome writeTree(archive* out, const std::string& source, const EntryFilter& filter = {});

// Writes the tree below `source` as a gzip'd pax archive to `file`, which
// must not exist yet (it is created 0644 under the umask); on failure
// `file` is removed again.
Outcome writePaxArchive(const std::string& source, const std::string& file, const EntryFilter& filter = {});

}  // namespace hdiutil
