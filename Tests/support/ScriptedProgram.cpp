/*
 * Gives tests a self-contained environment for running a program under the scripted UI, and a way
 * to read back the transcript it writes.
 */
#include "ScriptedProgram.h"

#include <sstream>

#include "ChildProcess.h"

std::map<std::string, std::string> scriptedProgramEnvironment(const TempDir& tmp) {
  // The script and "out" exist before the program starts; "transcript" and "prefs" are only named
  // here and are left for the program to create.
  tmp.writeFile("script", "");
  tmp.makeDir("out");
  return {{"HOME", tmp.makeDir("home")},
          {"TMPDIR", tmp.makeDir("tmp")},
          {"PATH", "/usr/bin:/bin"},
          {"LANG", "C"},
          {"TSL_UI", "scripted"},
          {"TSL_UI_SCRIPT", tmp / "script"},
          {"TSL_UI_TRANSCRIPT", tmp / "transcript"},
          {"TSL_APPLICATIONS_PATH", tmp.makeDir("apps")},
          // What an installation touches system-wide stays in the test's folder.
          {"TSL_AUTOSTART_DIR", tmp.makeDir("autostart")},
          {"TSL_INSTALLER_MUTEX_DIR", tmp.makeDir("mutex")},
          {"TSL_PREFERENCES_DIR", tmp / "prefs"}};
}

std::vector<std::string> transcriptLines(const TempDir& tmp, std::string_view prefix) {
  std::vector<std::string> out;
  // Matches by plain prefix, so "Ask" also matches "Asked"; getline drops each line's newline.
  std::istringstream lines(readWholeFile(tmp / "transcript"));
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with(prefix)) out.push_back(line);
  }
  return out;
}
