#include "LauncherBundleCopy.h"

#include <filesystem>
#include <stdexcept>

#include "ChildProcess.h"

std::string copyLauncherBundle(const TempDir& tmp, const std::string& idSuffix) {
  std::string bundle = tmp / "bin/TSLInstallerLauncher.app";
  std::filesystem::create_directories(tmp / "bin");
  std::filesystem::copy(std::string(TSL_BUNDLE_DIR) + "/TSLInstallerLauncher.app", bundle,
                        std::filesystem::copy_options::recursive);
  std::string plist = readWholeFile(bundle + "/Contents/Info.plist");
  const std::string builtId = "jp.co.orvo.TesselDezerudav.InstallerLauncher";
  auto at = plist.find(builtId);
  if (at == std::string::npos) throw std::runtime_error("the built bundle has another identifier");
  plist.replace(at, builtId.size(), builtId + "." + idSuffix);
  tmp.writeFile("bin/TSLInstallerLauncher.app/Contents/Info.plist", plist);
  return bundle;
}
