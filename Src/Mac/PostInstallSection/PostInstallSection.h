#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "installer/InstallerSection.h"
#include "platform/NotificationCenter.h"

class DBSettingPane;
class LaunchAppPane;

// The section after the installation. When loaded (before installing) it
// tells a first installation from an update and takes the installer mutex;
// afterwards it shows DBSettingPane on a first installation, LaunchAppPane
// on an update. Command-Option-Control held at load forces a first
// installation. Quitting the installer removes the mutex's file. Owns its
// panes; texts come from the default string table of its bundle. Main
// thread only.
class PostInstallSection : public InstallerSection {
 public:
  PostInstallSection(InstallerHost& host, platform::Bundle bundle);
  ~PostInstallSection() override;

  // Always true.
  bool shouldLoad() override;
  InstallerPane* firstPane() override;
  // "msg_start_tsl" on an update, else "msg_database_settings"; "" when the
  // bundle has no such text.
  std::string title() override;
  void willTerminateInstall(const platform::Notification& notification);

  // The bundle's text for `key` as it is; nothing when absent.
  std::optional<std::string> getLocalizedStringForKey(std::string_view key) const;

 private:
  std::unique_ptr<DBSettingPane> dbSettingPane_;
  std::unique_ptr<LaunchAppPane> launchAppPane_;
  bool alreadyInstalled_ = false;
};
