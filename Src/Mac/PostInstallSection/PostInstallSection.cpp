/*
 * Decides when the section loads whether this is a first installation or an update, then picks the
 * first pane and the title from that answer. shouldLoad must run before firstPane and title,
 * because both read alreadyInstalled_, which stays false until then. shouldLoad also takes the
 * installer mutex and registers the quit observer. That observer's handler calls destoryMutex, and
 * the destructor unregisters it.
 */
#include "PostInstallSection.h"

#include "DBSettingPane.h"
#include "LaunchAppPane.h"
#include "PostInstallConstants.h"
#include "TSLAppUtility.h"
#include "XpCommonLib.h"
#include "installer/InstallerTypes.h"

PostInstallSection::PostInstallSection(InstallerHost& host, platform::Bundle bundle)
    : InstallerSection(host, std::move(bundle)),
      dbSettingPane_(std::make_unique<DBSettingPane>(*this)),
      launchAppPane_(std::make_unique<LaunchAppPane>(*this)) {}

// The observer added in shouldLoad captures this, so removing it here stops the quit notification
// from calling into a destroyed section.
PostInstallSection::~PostInstallSection() { host().services().notifications.removeObserver(this); }

bool PostInstallSection::shouldLoad() {
  const platform::Services& services = host().services();
  // Runs before the installation, so the application found now is the one
  // being updated. The keys force a first installation for testing.
  constexpr unsigned kForceFirst = installer::kCommandKey | installer::kOptionKey | installer::kControlKey;
  // All three keys must be held; Command and Option without Control still checks for the installed
  // application.
  if ((host().currentEventKeyModifiers() & kForceFirst) == kForceFirst) {
    alreadyInstalled_ = false;
  } else {
    alreadyInstalled_ = TSLAppUtility::alreadyInstalled(services);
  }
  XpCommonLibInit();
  TSLAppUtility::createMutex(services);
  services.notifications.addObserver(this, installer::kWillTerminateNotification,
                                     [this](const platform::Notification& n) { willTerminateInstall(n); });
  return true;
}

InstallerPane* PostInstallSection::firstPane() {
  // An update skips the database settings and goes straight to the pane that launches the
  // application.
  if (alreadyInstalled_) return launchAppPane_.get();
  return dbSettingPane_.get();
}

std::string PostInstallSection::title() {
  return getLocalizedStringForKey(alreadyInstalled_ ? postinstall::kStartTitleKey
                                                    : postinstall::kDatabaseSettingsTitleKey)
      .value_or("");
}

void PostInstallSection::willTerminateInstall(const platform::Notification&) {
  // Only the mutex's file goes here; the hold taken in shouldLoad lasts until the process ends.
  TSLAppUtility::destoryMutex(host().services());
}

std::optional<std::string> PostInstallSection::getLocalizedStringForKey(std::string_view key) const {
  return bundle().findLocalizedString(key);
}
