#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "installer/InstallerPane.h"
#include "platform/NotificationCenter.h"

// The pane after an update: says the application will start, and starts it
// without arguments when left (or when the installer quits while it is
// shown), then adds it to every user's login items. Main thread only.
class LaunchAppPane : public InstallerPane {
 public:
  explicit LaunchAppPane(InstallerSection& section);
  ~LaunchAppPane() override;

  std::string title() override;
  void willEnterPane(InstallerSectionDirection direction) override;
  void willExitPane(InstallerSectionDirection direction) override;
  void willTerminateInstall(const platform::Notification& notification);

  std::optional<std::string> getLocalizedStringForKey(std::string_view key) const;

 private:
  installer::TextField& descriptionField_;
};
