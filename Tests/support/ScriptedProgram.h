#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "TempDir.h"

// The environment of one of our programs run by a test: a home, temporary,
// applications, autostart, installer-mutex and preferences folder of the
// test's own, a plain PATH and locale, and
// the scripted UI answering from tmp/"script" (made empty) and writing
// tmp/"transcript". Tests add or change what they need.
std::map<std::string, std::string> scriptedProgramEnvironment(const TempDir& tmp);

// The transcript's lines that begin with `prefix`.
std::vector<std::string> transcriptLines(const TempDir& tmp, std::string_view prefix);
