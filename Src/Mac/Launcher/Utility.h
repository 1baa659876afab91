#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "LauncherConstants.h"
#include "platform/Services.h"

// File and process operations of the launcher. Stateless: class operations
// only, each given the services it uses. Failures are an absent result or
// false; nothing is shown to the user here. The tool runs block until the
// tool ends.
class Utility {
 public:
  Utility() = delete;

  // The user's Application Support folder when it exists (never created).
  static std::optional<std::string> getApplicationSupportFolder(const platform::Services& services);
  static std::optional<std::string> findApplicationURLByBundleID(const platform::Services& services,
                                                                 const std::string& bundleId);
  // "CFBundleShortVersionString" of the installed main application.
  static std::optional<std::string> versionInfoOfInstalledTSL(const platform::Services& services);
  // Attaches the disk image at a fresh mount point under the mount root,
  // which is made (0700) when missing and must be the user's own folder,
  // writable by nobody else.
  static std::optional<std::string> mount(const platform::Services& services, const std::string& imagePath);
  // Detaches, then removes the mount point once it is empty.
  static void unmount(const platform::Services& services, const std::string& mountPoint);
  // A folder (not a link) owned by this user that no one else may write to.
  static bool isPrivateFolder(const std::string& path);
  // Replaces `to` entirely with a copy of `from` (file or tree) using cp.
  static bool copyFileFrom(const platform::Services& services, const std::string& from, const std::string& to);
  static bool removeFile(const std::string& path);
  // Checks the signature of a directory-form package's archive, then the
  // whole package's (every file, folder and link in it); both must hold.
  static bool verifyCodesineForPkg(const platform::Services& services, const std::string& pkgPath);
  // Starts the executable of the bundle at `path` with `params`, not waiting;
  // `environment` is added to the environment it gets.
  static bool runAppWithPath(const platform::Services& services, const std::string& path,
                             const std::vector<std::string>& params,
                             const std::map<std::string, std::string>& environment = {});

  static constexpr const char* kCopyTool = "/bin/cp";
  static constexpr const char* kMountTemplate = "TSLInstaller_XXXXXX";
  static constexpr const char* kSigningOrganisation = launcher::kSigningOrganisation;
  static std::string hdiutilPath(const platform::Services& services);
  static std::string codesignPath(const platform::Services& services);
};
