#pragma once

#include <chrono>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Downloader.h"
#include "LauncherConstants.h"
#include "VersionChecker.h"
#include "platform/Bundle.h"
#include "platform/Services.h"

enum RunMode : int {
  RelaunchFromTemp = 0,  // started without arguments: relaunch a copy from the temporary folder
  Install = 1,           // check and download without asking
  UpdateCheck = 2,       // download only when newer and the user agrees
  RequiredUpdate = 3,    // ask first, then download whatever the version result
};

// The launcher's controller: reads the command line, picks the run mode,
// has the version file checked, asks the user, has the installer image
// downloaded, takes the package out of it, checks its signature and opens
// it. Every decision is taken here; every path ends the program through
// terminate(). Main thread only. The progress window's controls (bar,
// labels, Cancel button, icon) belong to its window object.
class InstallerLauncher_MacAppDelegate final : public platform::ProgressWindowDelegate {
 public:
  InstallerLauncher_MacAppDelegate(const platform::Services& services, platform::Bundle mainBundle,
                                   std::vector<std::string> arguments);
  ~InstallerLauncher_MacAppDelegate() override;

  platform::ProgressWindow* window() const { return m_window.get(); }
  void setWindow(std::unique_ptr<platform::ProgressWindow> window);

  void applicationDidFinishLaunching();
  void processArgument();
  void mainProcess();
  void execute();
  std::string getServerUrl() const;
  void versionCheckCallback(const platform::Notification& note);
  bool confirmShouldUpdate();
  bool confirmMustUpdate();
  void downloadStart();
  void downloadStarted(const platform::Notification& note);
  void updateDownloadProgress(const platform::Notification& note);
  void downloadFinished(const platform::Notification& note);
  bool copyToTempAndRun();
  void showError(int code);
  void retry(int code);
  void cancel() override;  // the Cancel button
  void sheetDidEnd(int returnCode);
  bool windowShouldClose() override;
  bool isDownloaderRunning() const;
  void setInitPosition();
  void terminate();

  RunMode runMode() const { return m_runMode; }
  bool silentMode() const { return m_silentMode; }
  bool forceUpdate() const { return m_forceUpdate; }
  const std::optional<std::string>& protocolVersionOfQUEN() const { return m_protocolVersionOfQUEN; }
  const std::optional<std::string>& protocolVersionOfTSL() const { return m_protocolVersionOfTSL; }
  VersionChecker* versionChecker() const { return m_versionChecker.get(); }
  Downloader* downloader() const { return m_downloader.get(); }
  // The folder, private to this run, that downloads and packages go to.
  const std::string& privateFolder() const { return m_privateFolder; }

  static constexpr const char* kPackageName = launcher::kPackageName;
  // Each run's private folder in the temporary folder: prefix + 6 characters.
  static constexpr const char* kPrivateFolderPrefix = "TSLLauncher.";
  static constexpr const char* kPreferenceDomain = "jp.co.orvo.TesselDezerudav";
  static constexpr const char* kPreferenceKey = "ConsoleInfo/info_27";
  // The file name for a download address whose last component is unusable.
  static constexpr const char* kFallbackImageName = "TSLInstaller.dmg";
  static std::string downloadFileName(const std::string& url);

 private:
  void startUp();

  platform::UiText text(const char* key) const;
  platform::AlertSpec cancelConfirmation() const;
  std::optional<std::string> makePrivateFolder();
  void removeEarlierRuns();
  void lockFolder(const std::string& folder, int how);
  std::chrono::milliseconds urlTimeout() const;
  void installFrom(const std::string& imagePath);

  const platform::Services& services_;
  platform::Bundle mainBundle_;
  std::vector<std::string> arguments_;

  std::unique_ptr<platform::ProgressWindow> m_window;
  std::unique_ptr<VersionChecker> m_versionChecker;
  std::unique_ptr<Downloader> m_downloader;
  std::string m_privateFolder;
  bool m_keepPrivateFolder = false;  // it holds what outlives this run
  std::vector<int> m_folderLocks;    // descriptors holding folder locks
  std::optional<std::string> m_protocolVersionOfQUEN;
  std::optional<std::string> m_protocolVersionOfTSL;
  bool m_forceUpdate = false;
  std::string m_selfPath;
  bool m_silentMode = false;
  RunMode m_runMode = RelaunchFromTemp;
  bool m_ended = false;
  bool m_sheetOpen = false;
};
