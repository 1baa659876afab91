#pragma once

#include <functional>
#include <optional>

#include "platform/Bundle.h"
#include "platform/Services.h"
#include "platform/Ui.h"

class InstallerPane;

// What the installer program offers the sections and panes of its
// plug-ins. Everything runs on the installer's main thread.
class InstallerHost {
 public:
  virtual ~InstallerHost() = default;
  // The installer's services: notification centre, run loop, processes,
  // application lookup, preferences, ...; they outlive every plug-in.
  virtual const platform::Services& services() = 0;
  // A loaded plug-in bundle (or the installer's own) by identifier.
  virtual std::optional<platform::Bundle> bundleWithIdentifier(const std::string& identifier) = 0;
  // Modifier keys held now (Command 0x0100, Option 0x0800, Control 0x1000).
  virtual unsigned currentEventKeyModifiers() = 0;
  // An alert sheet on the installer's main window; `didEnd` gets the
  // AlertReturn on a later pass of the run loop.
  virtual void beginAlertSheet(const platform::AlertSpec& alert, std::function<void(int)> didEnd) = 0;
  virtual void gotoNextPane(InstallerPane& pane) = 0;
  virtual void gotoPreviousPane(InstallerPane& pane) = 0;
  virtual void setPreviousEnabled(InstallerPane& pane, bool enabled) = 0;
  virtual void setNextEnabled(InstallerPane& pane, bool enabled) = 0;
};
