#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/Services.h"
#include "platform/StandardFolders.h"

// What the post-install section does to the installed application and the
// system. No instances and no state of its own: the application is always
// found by its bundle identifier, never by path. The installer mutex is
// named by a file in TSL_INSTALLER_MUTEX_DIR (default "/var/tmp/"). Called
// on the installer's main thread; createMutex and destoryMutex also exclude
// each other across threads.
class TSLAppUtility {
 public:
  TSLAppUtility() = delete;

  // True when the application is found by its bundle identifier.
  static bool alreadyInstalled(const platform::Services& services);
  // Takes the installer mutex, waiting while another process holds it, and
  // keeps it until the process ends. Once per process: a second call would
  // wait on this process's own hold. Its file is made without following a
  // link; anything at its path but a regular file of this user's or root's
  // is left alone and the mutex is not taken.
  static void createMutex(const platform::Services& services);
  // Removes the installer mutex's file; does nothing without it. The hold
  // taken by createMutex stays until the process ends.
  static void destoryMutex(const platform::Services& services);
  // The four media folder settings by preference key. Entries stop at the
  // first folder that cannot be determined (that one and all after it are
  // absent); nothing only when no map can be made at all.
  static std::optional<std::map<std::string, std::string>> getHomePathSettings(
      const platform::Services& services);
  // True when the application was added to the login items of all users.
  static bool addToGlobalLoginItems(const platform::Services& services);
  // Starts the application detached with `arguments` (nothing: none); true
  // when it was started.
  static bool launchApplicationWithArguments(const platform::Services& services,
                                             const std::optional<std::vector<std::string>>& arguments);

 private:
  static std::string getInstallerMutexName(const platform::Services& services);
  // The stored value for `key`, else the standard folder of `kind` (made
  // when missing); nothing when neither can be had.
  static std::optional<std::string> copyConfigrationedPath(const platform::Services& services,
                                                           const std::string& key,
                                                           platform::StandardFolders::Kind kind);

  static std::mutex lock_;
};
