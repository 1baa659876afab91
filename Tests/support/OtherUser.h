#pragma once

#include <string>

// Makes the file `path` (which must not exist) with `content` as the user
// nobody (uid and gid 65534) would: from a child that drops to that user.
// Returns false when the child could not (not root, or the folder does not
// let nobody write).
bool writeFileAsNobody(const std::string& path, const std::string& content);
