#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "installer/InstallerPane.h"
#include "platform/NotificationCenter.h"

// The pane after a first installation: shows the application's media
// folders and starts the application when left, with "reconstructDatabase"
// on Continue or "showSettings" through the change-folder button, then adds
// it to every user's login items. Quitting the installer while the pane is
// shown counts as leaving it; once left, quitting does nothing more.
// Main thread only.
class DBSettingPane : public InstallerPane {
 public:
  explicit DBSettingPane(InstallerSection& section);
  ~DBSettingPane() override;

  std::string title() override;
  void willEnterPane(InstallerSectionDirection direction) override;
  void willExitPane(InstallerSectionDirection direction) override;
  void willTerminateInstall(const platform::Notification& notification);
  // The change-folder button's action.
  void selectFolderSelected();

  std::optional<std::string> getLocalizedStringForKey(std::string_view key) const;

 private:
  std::string text(std::string_view key) const;

  installer::TextField& labelDescription_;
  installer::TextField& labelPhoto_;
  installer::TextField& settingPhoto_;
  installer::TextField& labelVideo_;
  installer::TextField& settingVideo_;
  installer::TextField& labelMusic_;
  installer::TextField& settingMusic_;
  installer::TextField& labelApplication_;
  installer::TextField& settingApplication_;
  installer::Button& buttonSelectFolder_;
  bool launchAppWithShowSettingsMode_ = false;
};
