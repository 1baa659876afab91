/*
 * Implements the pane shown after an update. On entry it releases the installer mutex, registers
 * once for will-terminate, disables Previous and shows the start message. On leaving, or on
 * quitting while it is shown, it drops the registration, starts the application without arguments
 * and adds it to the login items.
 */
#include "LaunchAppPane.h"

#include "PostInstallConstants.h"
#include "TSLAppUtility.h"
#include "installer/InstallerTypes.h"

LaunchAppPane::LaunchAppPane(InstallerSection& section)
    : InstallerPane(section), descriptionField_(view().addTextField("descriptionField_")) {}

// Drops any remaining registration so the notification cannot reach a destroyed pane.
LaunchAppPane::~LaunchAppPane() { section().host().services().notifications.removeObserver(this); }

std::string LaunchAppPane::title() { return section().title(); }

void LaunchAppPane::willEnterPane(InstallerSectionDirection) {
  const platform::Services& services = section().host().services();
  TSLAppUtility::destoryMutex(services);
  // One registration however often the pane is entered.
  services.notifications.removeObserver(this);
  services.notifications.addObserver(this, installer::kWillTerminateNotification,
                                     [this](const platform::Notification& n) { willTerminateInstall(n); });
  setPreviousEnabled(false);
  descriptionField_.setStringValue(getLocalizedStringForKey(postinstall::kStartInfoKey).value_or(""));
}

void LaunchAppPane::willExitPane(InstallerSectionDirection) {
  const platform::Services& services = section().host().services();
  // Removed first, so a later quit cannot start the application a second time.
  services.notifications.removeObserver(this);
  // No arguments, unlike DBSettingPane, which always passes one.
  TSLAppUtility::launchApplicationWithArguments(services, std::nullopt);
  TSLAppUtility::addToGlobalLoginItems(services);
}

// Quitting counts as leaving forward.
void LaunchAppPane::willTerminateInstall(const platform::Notification&) { willExitPane(InstallerDirectionForward); }

std::optional<std::string> LaunchAppPane::getLocalizedStringForKey(std::string_view key) const {
  return section().bundle().findLocalizedString(key);
}
