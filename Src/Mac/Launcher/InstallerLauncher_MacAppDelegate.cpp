#include "InstallerLauncher_MacAppDelegate.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <filesystem>

#include "LauncherConstants.h"
#include "LauncherError.h"
#include "Settings.h"
#include "Utility.h"
#include "platform/FileManager.h"

using namespace launcher;

namespace {

std::vector<std::string> splitAll(const std::string& s, char sep) {
  std::vector<std::string> pieces;
  std::string::size_type start = 0;
  for (;;) {
    auto pos = s.find(sep, start);
    pieces.push_back(s.substr(start, pos - start));
    if (pos == std::string::npos) return pieces;
    start = pos + 1;
  }
}

std::string lastPathComponent(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

InstallerLauncher_MacAppDelegate::InstallerLauncher_MacAppDelegate(const platform::Services& services,
                                                                   platform::Bundle mainBundle,
                                                                   std::vector<std::string> arguments)
    : services_(services), mainBundle_(std::move(mainBundle)), arguments_(std::move(arguments)) {
  setWindow(services_.ui.createProgressWindow());
}

InstallerLauncher_MacAppDelegate::~InstallerLauncher_MacAppDelegate() {
  services_.notifications.removeObserver(this);
  if (m_window) m_window->setDelegate(nullptr);
  for (int fd : m_folderLocks) ::close(fd);
}

void InstallerLauncher_MacAppDelegate::setWindow(std::unique_ptr<platform::ProgressWindow> window) {
  m_window = std::move(window);
  if (m_window) m_window->setDelegate(this);
}

platform::UiText InstallerLauncher_MacAppDelegate::text(const char* key) const {
  // A key without a text shows the key itself rather than nothing.
  return {key, mainBundle_.localizedString(key, key)};
}

void InstallerLauncher_MacAppDelegate::applicationDidFinishLaunching() {
  if (isDownloaderRunning()) {
    terminate();
    return;
  }
  startUp();
}

void InstallerLauncher_MacAppDelegate::startUp() {
  // A copy started from an earlier run's folder keeps that folder in use.
  std::string bundleFolder = std::filesystem::path(mainBundle_.bundlePath()).parent_path().string();
  if (std::filesystem::path(bundleFolder).filename().string().starts_with(kPrivateFolderPrefix)) {
    lockFolder(bundleFolder, LOCK_SH);
  }
  m_window->setTitle(text(kMsgTitle));
  m_window->setCancelTitle(text(kMsgCancel));
  m_window->setDescription(text(kMsgDownloading));
  m_window->setIndeterminate(false);
  m_window->setPercentageText("0%");
  m_window->setIcon(kIconName);
  setInitPosition();
  processArgument();
  if (m_ended) return;
  mainProcess();
}

bool InstallerLauncher_MacAppDelegate::isDownloaderRunning() const {
  auto own = mainBundle_.bundleIdentifier();
  if (!own) return false;
  // The launcher that copied itself and started this copy may still be on
  // its way out: it said which process it is, and that one does not count.
  pid_t parentPid = 0;
  unsigned long long parentStart = 0;
  if (auto parent = services_.env.get(platform::env::kLauncherParent); parent && parent->find(':') != std::string::npos) {
    const char* begin = parent->data();
    const char* colon = begin + parent->find(':');
    const char* end = begin + parent->size();
    auto pid = std::from_chars(begin, colon, parentPid);
    auto start = std::from_chars(colon + 1, end, parentStart);
    if (pid.ec != std::errc() || pid.ptr != colon || start.ec != std::errc() || start.ptr != end) parentPid = 0;
  }
  int count = 0;
  for (const auto& process : services_.processes.runningProcesses()) {
    if (!process.bundleIdentifier || *process.bundleIdentifier != *own) continue;
    if (parentPid > 0 && process.pid == parentPid && process.startTime == parentStart) continue;
    ++count;
  }
  return count > 1;
}

void InstallerLauncher_MacAppDelegate::setInitPosition() {
  platform::Rect screen = services_.ui.mainScreenFrame();
  platform::Rect frame = m_window->frame();
  m_window->setFrameOrigin(screen.width / 2 - frame.width / 2, screen.height / 2 + frame.height / 2);
}

void InstallerLauncher_MacAppDelegate::processArgument() {
  m_selfPath = arguments_.empty() ? std::string() : arguments_.front();
  m_forceUpdate = false;
  if (arguments_.size() <= 1) {
    m_runMode = RelaunchFromTemp;
    return;
  }
  for (std::size_t i = 1; i < arguments_.size(); ++i) {
    const std::string& arg = arguments_[i];
    if (arg == kArgExecute) {
      m_runMode = Install;
    } else if (arg == kArgForceUpdate) {
      m_forceUpdate = true;
      m_silentMode = true;
      m_runMode = RequiredUpdate;
    } else {
      auto pieces = splitAll(arg, '=');
      if (pieces.size() != 2) continue;
      if (pieces[0] == kArgProtocolVersionOfQUEN) {
        m_protocolVersionOfQUEN = pieces[1];
      } else if (pieces[0] == kArgProtocolVersionOfTSL) {
        m_protocolVersionOfTSL = pieces[1];
      }
    }
  }
  if (m_forceUpdate) return;
  // Plain byte order, as the application and the device write them.
  int order = m_protocolVersionOfTSL.value_or("").compare(m_protocolVersionOfQUEN.value_or(""));
  if (order > 0) {
    terminate();
  } else if (order < 0) {
    m_runMode = RequiredUpdate;
  } else {
    m_silentMode = arguments_.size() > 2;
    m_runMode = m_silentMode ? UpdateCheck : Install;
  }
}

void InstallerLauncher_MacAppDelegate::mainProcess() {
  auto& center = services_.notifications;
  center.addObserver(this, kNotificationVersionCheckCompleted, [this](const auto& n) { versionCheckCallback(n); });
  center.addObserver(this, kNotificationDownloadStarted, [this](const auto& n) { downloadStarted(n); });
  center.addObserver(this, kNotificationDownloadFinished, [this](const auto& n) { downloadFinished(n); });
  center.addObserver(this, kNotificationDownloadProgress, [this](const auto& n) { updateDownloadProgress(n); });
  switch (m_runMode) {
    case RelaunchFromTemp:
      if (copyToTempAndRun()) {
        terminate();
      } else {
        execute();
      }
      break;
    case Install:
    case UpdateCheck:
      execute();
      break;
    case RequiredUpdate:
      if (confirmMustUpdate()) {
        execute();
      } else {
        terminate();
      }
      break;
  }
}

bool InstallerLauncher_MacAppDelegate::copyToTempAndRun() {
  // Into a folder of this run's own: a fixed name in the shared temporary
  // folder could be anyone's, and cp would copy into a planted folder and
  // leave its program to be started.
  auto folder = makePrivateFolder();
  if (!folder) return false;
  const std::string& source = mainBundle_.bundlePath();
  std::string destination = *folder + "/" + lastPathComponent(source);
  if (!Utility::copyFileFrom(services_, source, destination)) return false;
  std::map<std::string, std::string> environment;
  pid_t self = ::getpid();
  for (const auto& process : services_.processes.runningProcesses()) {
    if (process.pid == self && process.startTime) {
      environment[platform::env::kLauncherParent] = std::to_string(self) + ":" + std::to_string(*process.startTime);
    }
  }
  if (!Utility::runAppWithPath(services_, destination, {kArgExecute}, environment)) return false;
  m_keepPrivateFolder = true;  // the copy runs from it
  return true;
}

void InstallerLauncher_MacAppDelegate::execute() {
  m_versionChecker = std::make_unique<VersionChecker>(getServerUrl(), services_);
  m_versionChecker->setProtocolVersionOfQuen(m_protocolVersionOfQUEN);
  m_versionChecker->setLocalTSLVersion(Utility::versionInfoOfInstalledTSL(services_));
  m_versionChecker->setTimeout(urlTimeout());
  m_versionChecker->downloadAndParse();
}

std::chrono::milliseconds InstallerLauncher_MacAppDelegate::urlTimeout() const {
  if (auto ms = services_.env.get(platform::env::kUrlTimeoutMs)) {
    long value = 0;
    auto [end, ec] = std::from_chars(ms->data(), ms->data() + ms->size(), value);
    if (ec == std::errc() && end == ms->data() + ms->size() && value > 0) return std::chrono::milliseconds(value);
  }
  return std::chrono::seconds(30);
}

std::string InstallerLauncher_MacAppDelegate::getServerUrl() const {
  std::optional<std::string> base;
  if (auto support = Utility::getApplicationSupportFolder(services_)) {
    base = readUpdateBaseAddress(*support + "/" + kSettingsFolder1 + "/" + kSettingsFolder2 + "/" +
                                 kSettingsFileName);
  }
  if (!base) base = services_.env.getOr(platform::env::kUpdateBaseUrl, kDefaultUpdateBaseUrl);
  return appendPathComponent(*base, kVersionFileName);
}

void InstallerLauncher_MacAppDelegate::versionCheckCallback(const platform::Notification& note) {
  if (!m_versionChecker || note.object != m_versionChecker.get()) return;  // a replaced checker
  int error = m_versionChecker->error();
  if (error != kLauncherSuccess) {
    showError(error);
    return;
  }
  switch (m_runMode) {
    case RelaunchFromTemp:
    case Install:
    case RequiredUpdate:
      downloadStart();
      break;
    case UpdateCheck:
      if (m_versionChecker->hasNewVersion() && confirmShouldUpdate()) {
        downloadStart();
      } else {
        terminate();
      }
      break;
  }
}

bool InstallerLauncher_MacAppDelegate::confirmShouldUpdate() {
  platform::AlertSpec alert{text(kMsgNewVersion), {}, {text(kMsgYes), text(kMsgNo)},
                            platform::AlertStyle::Informational, 0, 1};
  return services_.ui.runModal(alert) == platform::kAlertFirstButtonReturn;
}

bool InstallerLauncher_MacAppDelegate::confirmMustUpdate() {
  platform::AlertSpec alert{text(kMsgUpdateRequired), {}, {text(kMsgYes), text(kMsgNo)},
                            platform::AlertStyle::Critical, 0, 1};
  return services_.ui.runModal(alert) == platform::kAlertFirstButtonReturn;
}

void InstallerLauncher_MacAppDelegate::downloadStart() {
  const auto& url = m_versionChecker ? m_versionChecker->appDownloadURL() : std::nullopt;
  if (!url) {
    // The chosen entry names no image: nothing can be downloaded or retried.
    showError(kLauncherVersionFileUnusable);
    return;
  }
  auto folder = makePrivateFolder();
  if (!folder) {
    showError(kLauncherDownloadFailed);
    return;
  }
  // A retry goes on from what the failed download received; the data stay
  // in the private folder and go with it when the run ends.
  auto resume = m_downloader ? m_downloader->takeResumeData() : nullptr;
  m_downloader = std::make_unique<Downloader>(*url, *folder + "/" + downloadFileName(*url), services_);
  m_downloader->setResumeData(std::move(resume));
  m_downloader->setTimeout(urlTimeout());
  m_downloader->start();
}

std::optional<std::string> InstallerLauncher_MacAppDelegate::makePrivateFolder() {
  // The package is checked and then opened by path: it must live where no
  // other user can swap it in between, so not in the shared folder itself.
  if (m_privateFolder.empty()) {
    removeEarlierRuns();
    std::string templ = services_.env.tempDir() + "/" + kPrivateFolderPrefix + "XXXXXX";
    if (!mkdtemp(templ.data())) return std::nullopt;
    m_privateFolder = templ;
    lockFolder(m_privateFolder, LOCK_EX);
  }
  return m_privateFolder;
}

void InstallerLauncher_MacAppDelegate::lockFolder(const std::string& folder, int how) {
  // Held until this process ends: a later run sees the folder in use.
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  if (::flock(fd, how | LOCK_NB) != 0) {
    ::close(fd);
    return;
  }
  m_folderLocks.push_back(fd);
}

// What earlier runs left in the temporary folder: their private folders,
// each with the image, the package or the launcher copy of that run. One is
// removed once nothing uses it any more: neither the launcher that made it
// nor a copy started from it (they hold a lock on the folder) nor the
// installer given its package (it holds one on the package).
void InstallerLauncher_MacAppDelegate::removeEarlierRuns() {
  const std::string temp = services_.env.tempDir();
  const std::string ownBundleFolder = std::filesystem::path(mainBundle_.bundlePath()).parent_path().string();
  // Everything is judged and removed relative to descriptors: the names sit
  // in a folder other users may write to.
  int tempFd = ::open(temp.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (tempFd < 0) return;
  std::error_code ec;
  int budget = 1000;  // a bounded look, whatever the folder holds
  for (auto it = std::filesystem::directory_iterator(temp, ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec)) {
    if (--budget == 0) break;
    const std::string name = it->path().filename().string();
    const std::string folder = temp + "/" + name;
    if (!name.starts_with(kPrivateFolderPrefix) || folder == ownBundleFolder || folder == m_privateFolder) continue;
    int fd = ::openat(tempFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st {};
    bool unused = ::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0 &&
                  ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    int package = unused ? ::openat(fd, kPackageName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC) : -1;
    if (package >= 0) {
      unused = ::flock(package, LOCK_EX | LOCK_NB) == 0;
      ::close(package);
    }
    // Still the folder judged: a name swapped meanwhile is left alone.
    struct stat now {};
    if (unused && ::fstatat(tempFd, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == st.st_dev &&
        now.st_ino == st.st_ino) {
      platform::removeTreeBelow(tempFd, name);
    }
    ::close(fd);
  }
  ::close(tempFd);
}

std::string InstallerLauncher_MacAppDelegate::downloadFileName(const std::string& url) {
  std::string path = url.substr(0, url.find_first_of("?#"));
  if (auto scheme = path.find("://"); scheme != std::string::npos) {
    auto slash = path.find('/', scheme + 3);
    path = slash == std::string::npos ? std::string() : path.substr(slash);
  }
  while (!path.empty() && path.back() == '/') path.pop_back();
  std::string encoded = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
  std::string name;
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    auto hex = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    if (encoded[i] == '%' && i + 2 < encoded.size() && hex(encoded[i + 1]) >= 0 && hex(encoded[i + 2]) >= 0) {
      name += static_cast<char>(hex(encoded[i + 1]) * 16 + hex(encoded[i + 2]));
      i += 2;
    } else {
      name += encoded[i];
    }
  }
  // Whatever the address says, the file stays inside the private folder.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
      name.find('\0') != std::string::npos) {
    return kFallbackImageName;
  }
  return name;
}

void InstallerLauncher_MacAppDelegate::downloadStarted(const platform::Notification& note) {
  if (!m_downloader || note.object != m_downloader.get()) return;
  m_window->makeKeyAndOrderFront();
  services_.ui.activateIgnoringOtherApps();
  m_silentMode = false;
}

void InstallerLauncher_MacAppDelegate::updateDownloadProgress(const platform::Notification& note) {
  if (!m_downloader || note.object != m_downloader.get() || m_downloader->error() != kLauncherSuccess) return;
  float progress = m_downloader->progress();
  m_window->setProgress(progress);
  m_window->display();
  char text[32];
  std::snprintf(text, sizeof text, "%d%%", static_cast<int>(progress));
  m_window->setPercentageText(text);
}

void InstallerLauncher_MacAppDelegate::downloadFinished(const platform::Notification& note) {
  if (!m_downloader || note.object != m_downloader.get()) return;
  int error = m_downloader->error();
  if (error == kLauncherCancelled) {
    terminate();
    return;
  }
  if (error != kLauncherSuccess) {
    showError(error);
    return;
  }
  installFrom(m_downloader->downloadPath());
}

void InstallerLauncher_MacAppDelegate::installFrom(const std::string& imagePath) {
  auto mountPoint = Utility::mount(services_, imagePath);
  if (!mountPoint) {
    showError(kLauncherMountFailed);
    return;
  }
  std::string package = m_privateFolder + "/" + kPackageName;
  if (!Utility::copyFileFrom(services_, *mountPoint + "/" + kPackageName, package)) {
    Utility::unmount(services_, *mountPoint);
    terminate();
    return;
  }
  Utility::unmount(services_, *mountPoint);
  // The package is out: the image is of no further use.
  Utility::removeFile(imagePath);
  if (!Utility::verifyCodesineForPkg(services_, package)) {
    showError(kLauncherSignatureInvalid);
    return;
  }
  if (services_.workspace.openFile(package)) {
    m_keepPrivateFolder = true;  // the installer works on the package
    auto& prefs = services_.preferences;
    prefs.synchronize(kPreferenceDomain);
    prefs.setValue(kPreferenceKey, std::int64_t{2}, kPreferenceDomain);
    prefs.synchronize(kPreferenceDomain);
  }
  terminate();
}

platform::AlertSpec InstallerLauncher_MacAppDelegate::cancelConfirmation() const {
  // Return answers "no", so a hurried keypress does not cancel; nobody there
  // to answer means nobody wants the download to go on.
  return {text(kMsgCancelConfirmation), {}, {text(kMsgYes), text(kMsgNo)}, platform::AlertStyle::Critical, 1, 0};
}

void InstallerLauncher_MacAppDelegate::showError(int code) {
  if (m_silentMode) {
    terminate();
    return;
  }
  const char* key = nullptr;
  if (code == kLauncherVersionRequestFailed || code == kLauncherDownloadFailed) key = kMsgErrorInternet;
  if (code == kLauncherServerUnreachable || code == kLauncherDownloadServerUnreachable) key = kMsgErrorConnectServer;
  if (!key) {
    platform::AlertSpec alert{text(kMsgErrorOccurred), {}, {text(kMsgOk)}, platform::AlertStyle::Critical, 0};
    services_.ui.runModal(alert);
    terminate();
    return;
  }
  platform::AlertSpec alert{text(key), {"", " "}, {text(kMsgRetry), text(kMsgCancel)},
                            platform::AlertStyle::Critical, 0, 1};
  if (services_.ui.runModal(alert) == platform::kAlertFirstButtonReturn) {
    retry(code);
  } else if (services_.ui.runModal(cancelConfirmation()) == platform::kAlertFirstButtonReturn) {
    terminate();
  } else {
    retry(code);
  }
}

void InstallerLauncher_MacAppDelegate::retry(int code) {
  // Deferred, so that the dialog code has returned before the action runs.
  if (code == kLauncherVersionRequestFailed || code == kLauncherServerUnreachable) {
    services_.runLoop.post([this] { execute(); });
  } else if (code == kLauncherDownloadFailed || code == kLauncherDownloadServerUnreachable) {
    services_.runLoop.post([this] { downloadStart(); });
  }
}

void InstallerLauncher_MacAppDelegate::cancel() {
  if (m_sheetOpen || m_ended) return;  // the window already shows the question
  m_sheetOpen = true;
  services_.ui.beginSheet(*m_window, cancelConfirmation(), [this](int returnCode) { sheetDidEnd(returnCode); });
}

void InstallerLauncher_MacAppDelegate::sheetDidEnd(int returnCode) {
  m_sheetOpen = false;
  if (returnCode == platform::kAlertFirstButtonReturn && m_downloader) m_downloader->cancel();
}

bool InstallerLauncher_MacAppDelegate::windowShouldClose() {
  cancel();
  return false;
}

void InstallerLauncher_MacAppDelegate::terminate() {
  m_ended = true;
  // Nothing of a run that hands nothing on is left behind.
  if (!m_privateFolder.empty() && !m_keepPrivateFolder) {
    Utility::removeFile(m_privateFolder);
  }
  services_.app.terminate();
}
