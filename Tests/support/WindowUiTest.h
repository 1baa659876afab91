#pragma once

#include <map>
#include <string>

#include "TempDir.h"

// The programs' window UI under test: the environment that makes a program
// started by a test show its windows on `display` and write its transcript
// to tmp/"transcript", with the leak suppressions for the toolkit's own
// allocations (never for ours) under the address sanitizer.
void useWindowUi(std::map<std::string, std::string>& env, const std::string& display);

// Why the window tests cannot run in this build, or nothing. The toolkit is
// not built with the thread sanitizer, which then reports inside it.
const char* windowTestsUnsupported();
