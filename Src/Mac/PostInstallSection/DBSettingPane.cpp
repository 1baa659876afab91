/*
 * Implements the post-install pane that shows the application's media folders and starts the
 * application when left. Entering the pane releases the installer mutex, registers once for the
 * installer's will-terminate notification and disables Previous. It also fills the labels from the
 * bundle's localized strings and the folder fields from the application's settings. Leaving it,
 * whether by Continue, by the change-folder button or by quitting, first drops that registration.
 * It then starts the application with the argument chosen by launchAppWithShowSettingsMode_ and
 * adds it to the login items.
 */
#include "DBSettingPane.h"

#include <map>
#include <vector>

#include "PostInstallConstants.h"
#include "TSLAppUtility.h"
#include "installer/InstallerTypes.h"

// Each control is added to the pane's view under its member name; the members refer to what the
// view returns.
DBSettingPane::DBSettingPane(InstallerSection& section)
    : InstallerPane(section),
      labelDescription_(view().addTextField("labelDescription_")),
      labelPhoto_(view().addTextField("labelPhoto_")),
      settingPhoto_(view().addTextField("settingPhoto_")),
      labelVideo_(view().addTextField("labelVideo_")),
      settingVideo_(view().addTextField("settingVideo_")),
      labelMusic_(view().addTextField("labelMusic_")),
      settingMusic_(view().addTextField("settingMusic_")),
      labelApplication_(view().addTextField("labelApplication_")),
      settingApplication_(view().addTextField("settingApplication_")),
      buttonSelectFolder_(view().addButton("buttonSelectFolder_")) {
  buttonSelectFolder_.setAction([this] { selectFolderSelected(); });
}

// Removes any remaining registration so a later will-terminate notification cannot reach a
// destroyed pane.
DBSettingPane::~DBSettingPane() { section().host().services().notifications.removeObserver(this); }

std::string DBSettingPane::title() { return section().title(); }

void DBSettingPane::willEnterPane(InstallerSectionDirection) {
  const platform::Services& services = section().host().services();
  // The installation is over: the application may go on.
  TSLAppUtility::destoryMutex(services);
  // Entering again must not leave two registrations, or quitting would
  // start the application twice.
  services.notifications.removeObserver(this);
  services.notifications.addObserver(this, installer::kWillTerminateNotification,
                                     [this](const platform::Notification& n) { willTerminateInstall(n); });
  // Reset on every entry, so only a button press made since entering chooses showSettings.
  launchAppWithShowSettingsMode_ = false;
  setPreviousEnabled(false);

  // A missing localized string shows as empty text.
  labelDescription_.setStringValue(text(postinstall::kDatabaseSettingsInfoKey) + "\n\n" +
                                   text(postinstall::kChangeFoldersGuideKey));
  labelPhoto_.setStringValue(text(postinstall::kPhotoKey));
  labelVideo_.setStringValue(text(postinstall::kVideoKey));
  labelMusic_.setStringValue(text(postinstall::kMusicKey));
  labelApplication_.setStringValue(text(postinstall::kApplicationsBackupKey));

  // Without settings, the four folder fields keep whatever they showed before.
  if (auto settings = TSLAppUtility::getHomePathSettings(services)) {
    // A folder that could not be determined shows as empty.
    auto valueFor = [&settings](const char* key) {
      auto it = settings->find(key);
      return it == settings->end() ? std::string() : it->second;
    };
    settingPhoto_.setStringValue(valueFor(postinstall::kPhotoHomePathKey));
    settingVideo_.setStringValue(valueFor(postinstall::kVideoHomePathKey));
    settingMusic_.setStringValue(valueFor(postinstall::kMusicHomePathKey));
    settingApplication_.setStringValue(valueFor(postinstall::kApplicationHomePathKey));
  }
  buttonSelectFolder_.setTitle(text(postinstall::kChangeFolderKey));
}

void DBSettingPane::selectFolderSelected() {
  // Set before moving on, so the launch on leaving uses showSettings.
  launchAppWithShowSettingsMode_ = true;
  gotoNextPane();
}

void DBSettingPane::willExitPane(InstallerSectionDirection) {
  const platform::Services& services = section().host().services();
  // Removed first, so quitting after the pane was left does not start the application again.
  services.notifications.removeObserver(this);
  const char* argument = launchAppWithShowSettingsMode_ ? postinstall::kShowSettingsArgument
                                                        : postinstall::kReconstructDatabaseArgument;
  // Nothing is reported: the installer's flow goes on either way.
  TSLAppUtility::launchApplicationWithArguments(services, std::vector<std::string>{argument});
  TSLAppUtility::addToGlobalLoginItems(services);
}

// Quitting while the pane is shown is treated as leaving forward, so the application still starts
// with the argument chosen so far.
void DBSettingPane::willTerminateInstall(const platform::Notification&) { willExitPane(InstallerDirectionForward); }

std::optional<std::string> DBSettingPane::getLocalizedStringForKey(std::string_view key) const {
  return section().bundle().findLocalizedString(key);
}

// An absent key yields an empty string.
std::string DBSettingPane::text(std::string_view key) const { return getLocalizedStringForKey(key).value_or(""); }
