#pragma once

#include <string>

#include "TempDir.h"

// A copy of the built launcher bundle in tmp/"bin" with an identifier no
// other launcher has: the built one, then this process's id, the running
// test's name and a count of the copies made. Launchers counting their
// other instances then see neither those of tests running side by side nor
// one that runs on the machine with the built identifier. Returns the
// bundle's path; throws std::runtime_error when the copy does not carry
// its new identifier.
std::string copyLauncherBundle(const TempDir& tmp);

// The identifier of the launcher as built.
inline constexpr const char* kBuiltLauncherIdentifier = "jp.co.orvo.TesselDezerudav.InstallerLauncher";
