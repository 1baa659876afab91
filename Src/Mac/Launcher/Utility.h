#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/Services.h"

// File and process operations of the launcher. Stateless: class operations
// only, each given the services it uses. Failures are an absent result or
// false; nothing is shown to the user here.
class Utility {
 public:
  Utility() = delete;

  // The user's Application Support folder when it exists (never created).
  static std::optional<std::string> getApplicationSupportFolder(const platform::Environment& env);
  static std::optional<std::string> findApplicationURLByBundleID(const platform::AppLookup& apps,
                                                                 const std::string& bundleId);
  // "CFBundleShortVersionString" of the installed main application.
  static std::optional<std::string> versionInfoOfInstalledTSL(const platform::AppLookup& apps);
  // Replaces `to` entirely with a copy of `from` (file or tree) using cp.
  static bool copyFileFrom(platform::Processes& processes, const std::string& from, const std::string& to);
  static bool removeFile(const std::string& path);
  // Starts the executable of the bundle at `path` with `params`, not waiting.
  static bool runAppWithPath(platform::Processes& processes, const std::string& path,
                             const std::vector<std::string>& params);

  static constexpr const char* kCopyTool = "/bin/cp";
};
