#include "Utility.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "LauncherConstants.h"
#include "platform/Bundle.h"

std::optional<std::string> Utility::getApplicationSupportFolder(const platform::Services& services) {
  std::string dir = services.env.applicationSupportDir();
  struct stat st{};
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  return dir;
}

std::optional<std::string> Utility::findApplicationURLByBundleID(const platform::Services& services,
                                                                 const std::string& bundleId) {
  return services.apps.findApplication(bundleId);
}

std::optional<std::string> Utility::versionInfoOfInstalledTSL(const platform::Services& services) {
  auto path = findApplicationURLByBundleID(services, launcher::kMainAppBundleId);
  if (!path) return std::nullopt;
  auto bundle = platform::Bundle::open(*path);
  if (!bundle) return std::nullopt;
  return bundle->infoString("CFBundleShortVersionString");
}

std::string Utility::hdiutilPath(const platform::Services& services) {
  return services.env.toolsDir() + "/hdiutil";
}

std::string Utility::codesignPath(const platform::Services& services) {
  return services.env.toolsDir() + "/codesign";
}

std::optional<std::string> Utility::mount(const platform::Services& services, const std::string& imagePath) {
  std::string root = services.env.mountRoot();
  std::error_code ec;
  std::filesystem::create_directories(root, ec);
  std::string mountPoint = root + "/" + kMountTemplate;
  if (!mkdtemp(mountPoint.data())) return std::nullopt;
  auto status = services.processes.runAndWait(
      hdiutilPath(services), {"attach", imagePath, "-quiet", "-nobrowse", "-mountpoint", mountPoint});
  if (status && *status == 0) return mountPoint;
  removeFile(mountPoint);
  return std::nullopt;
}

void Utility::unmount(const platform::Services& services, const std::string& mountPoint) {
  services.processes.runAndWait(hdiutilPath(services), {"detach", "-quiet", mountPoint});
}

bool Utility::copyFileFrom(const platform::Services& services, const std::string& from, const std::string& to) {
  removeFile(to);
  auto status = services.processes.runAndWait(kCopyTool, {"-fR", from, to});
  return status && *status == 0;
}

bool Utility::removeFile(const std::string& path) {
  std::error_code ec;
  auto removed = std::filesystem::remove_all(path, ec);
  return !ec && removed > 0;
}

bool Utility::verifyCodesineForPkg(const platform::Services& services, const std::string& pkgPath) {
  std::string requirement =
      std::string("-R=anchor trusted and cert leaf [subject.O] = \"") + kSigningOrganisation + "\"";
  std::string archive = pkgPath + "/Contents/Archive.pax.gz";
  auto status = services.processes.runAndWait(codesignPath(services), {"--verify", requirement, archive});
  return status && *status == 0;
}

bool Utility::runAppWithPath(const platform::Services& services, const std::string& path,
                             const std::vector<std::string>& params) {
  auto bundle = platform::Bundle::open(path);
  if (!bundle) return false;
  auto executable = bundle->executablePath();
  if (!executable) return false;
  return services.processes.spawn(*executable, params);
}
