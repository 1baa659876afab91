#pragma once

#include <string>
#include <string_view>

#include "LauncherConstants.h"

namespace publish {

using launcher::kVersionFileName;
inline constexpr const char* kUriKey = "C2_URI";
inline constexpr const char* kProtocolVersionKey = "C2_ProtocolVersion";
inline constexpr const char* kProductVersionMinKey = "C2_ProductVersionMin";

// What one installer entry of the version description file says.
struct EntryValues {
  std::string systemRelease;    // "10.6": the lowest system release it applies to
  std::string uri;              // C2_URI
  std::string protocolVersion;  // C2_ProtocolVersion
  std::string minimumVersion;   // C2_ProductVersionMin
};

// Throws PublishError when a value cannot stand in the file as it is: empty,
// holding a line break or the comment mark "#", ending in blanks (the
// reader would cut all of these), or a release that is not 1 to 4 dotted
// decimal numbers.
void checkEntryValues(const EntryValues& values);

// `current` (the file's bytes; empty for a new file) with the entry for
// `values.systemRelease` added or replaced, read the way the launcher
// reads the file:
//  - replacing: the entry's header line stays; the three keys' lines are
//    written right after it and the entry's earlier lines for those keys
//    are dropped; its other lines stay;
//  - adding: a new entry is put after the last installer entry's lines
//    (or, with none, before the first section after "[TSLINST2]"); a file
//    without "[TSLINST2]" gets one at its end.
// Every other byte stays as it was; new lines end as the file's do ("\r\n"
// or "\n"). The result is read back with the launcher's reader: throws
// PublishError when the release has more than one entry already, or when
// the change would alter what any other entry says.
std::string updateVersionFile(std::string_view current, const EntryValues& values);

}  // namespace publish
