/*
 * Carries out the launcher's file and process work: locating folders and the installed
 * application, attaching and detaching disk images, copying and removing trees, checking package
 * signatures and starting applications. Each operation takes the services object and goes through
 * it for environment paths, application lookup and child processes. hdiutil and codesign are taken
 * from the environment's tools folder, while cp has a fixed path. A tool run counts as success
 * only when it started and exited with status 0.
 */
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
  // stat follows links, so a link to a folder also counts.
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  return dir;
}

std::optional<std::string> Utility::findApplicationURLByBundleID(const platform::Services& services,
                                                                 const std::string& bundleId) {
  return services.apps.findApplication(bundleId);
}

std::optional<std::string> Utility::versionInfoOfInstalledTSL(const platform::Services& services) {
  auto path = findApplicationURLByBundleID(services, launcher::kMainAppBundleId);
  // The result is absent when the application is not found or its bundle cannot be opened.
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

bool Utility::isPrivateFolder(const std::string& path) {
  struct stat st {};
  // Uses lstat, so a link fails even when it points at a private folder; any group or other write
  // bit also fails it.
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
         (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

std::optional<std::string> Utility::mount(const platform::Services& services, const std::string& imagePath) {
  std::string root = services.env.mountRoot();
  std::error_code ec;
  // Errors here and from mkdir below are ignored, because the folder may already exist;
  // isPrivateFolder decides afterwards.
  std::filesystem::create_directories(std::filesystem::path(root).parent_path(), ec);
  ::mkdir(root.c_str(), 0700);
  // Another user's folder, or one others may write to, would let them swap
  // the image's contents between the attach and the copy.
  if (!isPrivateFolder(root)) return std::nullopt;
  std::string mountPoint = root + "/" + kMountTemplate;
  // mkdtemp replaces the trailing XXXXXX in place and creates a new folder, so two mounts never
  // share a mount point.
  if (!mkdtemp(mountPoint.data())) return std::nullopt;
  auto status = services.processes.runAndWait(
      hdiutilPath(services), {"attach", imagePath, "-quiet", "-nobrowse", "-mountpoint", mountPoint});
  if (status && *status == 0) return mountPoint;
  // The empty mount point is removed when attach fails or cannot be started.
  removeFile(mountPoint);
  return std::nullopt;
}

void Utility::unmount(const platform::Services& services, const std::string& mountPoint) {
  // The detach result is ignored. If the image is still attached, rmdir below fails on the
  // non-empty folder and leaves it in place.
  services.processes.runAndWait(hdiutilPath(services), {"detach", "-quiet", mountPoint});
  // The mount point was made for this image alone; emptied, it goes too.
  ::rmdir(mountPoint.c_str());
}

bool Utility::copyFileFrom(const platform::Services& services, const std::string& from, const std::string& to) {
  // Removing `to` first makes cp -R create it as a copy, rather than copying `from` into an
  // existing folder of that name.
  removeFile(to);
  auto status = services.processes.runAndWait(kCopyTool, {"-fR", from, to});
  return status && *status == 0;
}

bool Utility::removeFile(const std::string& path) {
  std::error_code ec;
  auto removed = std::filesystem::remove_all(path, ec);
  // Also returns false when nothing existed at `path`, because remove_all then returns 0.
  return !ec && removed > 0;
}

bool Utility::verifyCodesineForPkg(const platform::Services& services, const std::string& pkgPath) {
  // The requirement, passed to codesign as one argument, accepts only a chain to a trusted anchor
  // whose leaf certificate names the signing organisation as subject O.
  std::string requirement =
      std::string("-R=anchor trusted and cert leaf [subject.O] = \"") + kSigningOrganisation + "\"";
  std::string archive = pkgPath + "/Contents/Archive.pax.gz";
  auto status = services.processes.runAndWait(codesignPath(services), {"--verify", requirement, archive});
  // The whole package is checked only when the archive passes.
  if (!status || *status != 0) return false;
  // The archive's signature leaves the plug-ins and the section list
  // unproven; the whole package must be the maker's too.
  status = services.processes.runAndWait(codesignPath(services), {"--verify", requirement, pkgPath});
  return status && *status == 0;
}

bool Utility::runAppWithPath(const platform::Services& services, const std::string& path,
                             const std::vector<std::string>& params,
                             const std::map<std::string, std::string>& environment) {
  auto bundle = platform::Bundle::open(path);
  if (!bundle) return false;
  auto executable = bundle->executablePath();
  if (!executable) return false;
  // An empty map uses plain spawn; otherwise spawnWith is given the entries to add.
  if (environment.empty()) return services.processes.spawn(*executable, params);
  return services.processes.spawnWith(*executable, params, environment);
}
