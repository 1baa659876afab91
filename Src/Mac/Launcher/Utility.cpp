#include "Utility.h"

#include <sys/stat.h>

#include <filesystem>

#include "LauncherConstants.h"
#include "platform/Bundle.h"

std::optional<std::string> Utility::getApplicationSupportFolder(const platform::Environment& env) {
  std::string dir = env.applicationSupportDir();
  struct stat st{};
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  return dir;
}

std::optional<std::string> Utility::findApplicationURLByBundleID(const platform::AppLookup& apps,
                                                                 const std::string& bundleId) {
  return apps.findApplication(bundleId);
}

std::optional<std::string> Utility::versionInfoOfInstalledTSL(const platform::AppLookup& apps) {
  auto path = findApplicationURLByBundleID(apps, launcher::kMainAppBundleId);
  if (!path) return std::nullopt;
  auto bundle = platform::Bundle::open(*path);
  if (!bundle) return std::nullopt;
  return bundle->infoString("CFBundleShortVersionString");
}

bool Utility::copyFileFrom(platform::Processes& processes, const std::string& from, const std::string& to) {
  removeFile(to);
  auto status = processes.runAndWait(kCopyTool, {"-fR", from, to});
  return status && *status == 0;
}

bool Utility::removeFile(const std::string& path) {
  std::error_code ec;
  auto removed = std::filesystem::remove_all(path, ec);
  return !ec && removed > 0;
}

bool Utility::runAppWithPath(platform::Processes& processes, const std::string& path,
                             const std::vector<std::string>& params) {
  auto bundle = platform::Bundle::open(path);
  if (!bundle) return false;
  auto executable = bundle->executablePath();
  if (!executable) return false;
  return processes.spawn(*executable, params);
}
