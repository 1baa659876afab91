#pragma once

#include <string>
#include <string_view>
#include <sys/types.h>

namespace platform {

// Writes `content` to `dir`/`fileName` through a hidden temporary file in
// the same folder (fsync, rename, fsync of the folder), so readers see the
// old file or the new one, never a part; a failure leaves the folder as it
// was. The file gets `mode`. False when any step fails.
bool replaceFileAtomically(const std::string& dir, const std::string& fileName, std::string_view content,
                           mode_t mode);

}  // namespace platform
