#include "TSLAppUtility.h"

#include <filesystem>
#include <system_error>
#include <utility>
#include <variant>

#include "PostInstallConstants.h"
#include "XpMutex.h"
#include "XpString.h"
#include "platform/Bundle.h"

namespace {
namespace fs = std::filesystem;
using Kind = platform::StandardFolders::Kind;
}  // namespace

std::mutex TSLAppUtility::lock_;

bool TSLAppUtility::alreadyInstalled(const platform::Services& services) {
  return services.apps.findApplication(postinstall::kApplicationIdentifier).has_value();
}

std::string TSLAppUtility::getInstallerMutexName(const platform::Services& services) {
  std::string dir = services.env.getOr(platform::env::kInstallerMutexDir, postinstall::kDefaultInstallerMutexDir);
  return (fs::path(dir) / postinstall::kInstallerMutexName).string();
}

void TSLAppUtility::createMutex(const platform::Services& services) {
  std::lock_guard guard(lock_);
  const std::string path = getInstallerMutexName(services);
  // The mutex's identity is the file, so it must exist first. The folder
  // is shared with every user: what another user planted there (a link, a
  // FIFO, a file of theirs) is refused. A failure shows as a mutex that
  // cannot be taken, which installs unprotected rather than not at all.
  XpStringT<char> name(fs::path(path).c_str());
  if (XpMutex::CreateNameFile(name) != xperrOk) return;
  XpMutex mutex(name.GetString());
  mutex.Lock(postinstall::kInfiniteTimeout);
  // Destroying the object keeps the hold: it ends with the process.
}

void TSLAppUtility::destoryMutex(const platform::Services& services) {
  std::lock_guard guard(lock_);
  const std::string path = getInstallerMutexName(services);
  std::error_code ec;
  if (!fs::exists(path, ec)) return;
  {
    XpStringT<char> name(fs::path(path).c_str());
    XpMutex mutex(name.GetString());
    mutex.Unlock();
  }
  fs::remove(path, ec);
}

std::optional<std::string> TSLAppUtility::copyConfigrationedPath(const platform::Services& services,
                                                                 const std::string& key, Kind kind) {
  if (auto stored = services.preferences.copyValue(key, postinstall::kApplicationIdentifier)) {
    // Only text can be a folder; anything else the application would not
    // have written, so the default stands in for it.
    if (const auto* text = std::get_if<std::string>(&*stored)) return *text;
  }
  auto folder = services.folders.folder(kind, true);
  if (!folder) return std::nullopt;
  if (key == postinstall::kApplicationHomePathKey) return *folder + postinstall::kApplicationFolderSuffix;
  return folder;
}

std::optional<std::map<std::string, std::string>> TSLAppUtility::getHomePathSettings(
    const platform::Services& services) {
  // Values the application wrote since this process last read them.
  services.preferences.synchronize(postinstall::kApplicationIdentifier);
  const std::pair<const char*, Kind> settings[] = {
      {postinstall::kPhotoHomePathKey, Kind::Pictures},
      {postinstall::kVideoHomePathKey, Kind::Movies},
      {postinstall::kMusicHomePathKey, Kind::Music},
      {postinstall::kApplicationHomePathKey, Kind::Documents},
  };
  std::optional<std::string> paths[std::size(settings)];
  for (std::size_t i = 0; i < std::size(settings); ++i) {
    paths[i] = copyConfigrationedPath(services, settings[i].first, settings[i].second);
  }
  std::map<std::string, std::string> result;
  for (std::size_t i = 0; i < std::size(settings) && paths[i]; ++i) result.emplace(settings[i].first, *paths[i]);
  return result;
}

bool TSLAppUtility::addToGlobalLoginItems(const platform::Services& services) {
  auto application = services.apps.findApplication(postinstall::kApplicationIdentifier);
  if (!application) return false;
  return services.loginItems.addGlobalLoginItem(*application);
}

bool TSLAppUtility::launchApplicationWithArguments(const platform::Services& services,
                                                   const std::optional<std::vector<std::string>>& arguments) {
  auto location = services.apps.findApplication(postinstall::kApplicationIdentifier);
  if (!location) return false;
  auto application = platform::Bundle::open(*location);
  if (!application) return false;
  auto executable = application->executablePath();
  if (!executable) return false;
  return services.processes.spawn(*executable, arguments.value_or(std::vector<std::string>{}));
}
