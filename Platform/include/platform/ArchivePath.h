#pragma once

#include <string>

namespace platform {

// The path of an archive entry made safe to extract below a folder: "."
// parts and repeated slashes dropped ("" for the archive's root). False,
// with the reason in `why`, for an entry without a name, an absolute path
// or a ".." part, which could land outside the folder.
bool safeArchivePath(const char* raw, std::string& path, std::string& why);

}  // namespace platform
