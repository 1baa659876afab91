#pragma once

#include <string>

#include "TempDir.h"

// A copy of the built launcher bundle in tmp/"bin", its identifier made
// unique with `idSuffix`, so that launchers of tests running side by side
// do not count as each other's instance. Returns the bundle's path; throws
// std::runtime_error when the built bundle has another identifier.
std::string copyLauncherBundle(const TempDir& tmp, const std::string& idSuffix);
