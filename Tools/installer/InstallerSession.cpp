/*
 * Runs an installer over a package: proves the package's signature on a private copy, opens it,
 * checks the payload, loads every plug-in, then walks sections and panes, installing the payload
 * when the Install section is entered. Work happens in steps posted to the run loop. Each step
 * makes any queued move, then shows the current pane, handles the user's action and posts the next
 * step, until finish() quits the loop. Plug-in panes call back to ask for moves, toggle the
 * buttons or open sheets; these act only while that pane is current. history_ holds the stops
 * passed, for Back, and finished_ stops all further work after fail() or finish().
 */
#include "InstallerSession.h"

#include <sys/stat.h>

#include <cstdio>
#include <utility>

#include "VerifiedPackage.h"
#include "installer/InstallerTypes.h"

namespace installer {
namespace {

// Alert keys; the installer's own texts are English only.
constexpr const char* kSignatureErrorKey = "installer_signature_error";
constexpr const char* kPackageErrorKey = "installer_package_error";
constexpr const char* kPayloadErrorKey = "installer_payload_error";
constexpr const char* kPluginErrorKey = "installer_plugin_error";

}  // namespace

// Nothing is read or loaded here; start() begins the work on the run loop.
InstallerSession::InstallerSession(const platform::Services& services, std::string packagePath,
                                   PluginLibraries& libraries, PayloadInstaller payloadInstaller)
    : services_(services),
      packagePath_(std::move(packagePath)),
      libraries_(libraries),
      payloadInstaller_(std::move(payloadInstaller)) {}

InstallerSession::~InstallerSession() { destroySections(); }

// sections_, current_ and history_ point into the plug-ins, so they are emptied before any plug-in
// is destroyed.
void InstallerSession::destroySections() {
  sections_.clear();
  current_ = {};
  history_.clear();
  // Newest first, as a later plug-in may rely on an earlier one's objects.
  while (!plugins_.empty()) plugins_.pop_back();
}

// stepPosted_ is set before posting so that scheduleStep cannot queue a second step while begin is
// still waiting. The first ordinary step follows only if begin did not end the session.
void InstallerSession::start() {
  stepPosted_ = true;
  services_.runLoop.post([this] {
    stepPosted_ = false;
    begin();
    if (!finished_) scheduleStep();
  });
}

void InstallerSession::begin() {
  // Nothing of the package is read before all of it is proven to be the
  // maker's; from here on only the private copy that was proven is used.
  try {
    verified_.emplace(VerifiedPackage::make(packagePath_, services_.env.codesignAnchors(), services_.env.tempDir()));
  } catch (const SignatureError& e) {
    fail(kSignatureErrorKey, "The package is not signed by its maker, or was changed after signing.",
         packagePath_ + ": " + e.what());
    return;
  }
  try {
    package_ = Package::open(verified_->path());
  } catch (const PackageError& e) {
    fail(kPackageErrorKey, "The package cannot be opened.", e.what());
    return;
  }
  // The payload must be a regular file before any plug-in is loaded; a missing one ends the
  // session here.
  struct stat st {};
  const std::string payload = package_->payloadPath();
  if (::stat(payload.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    fail(kPayloadErrorKey, "The package's contents could not be installed.",
         payload + ": the package holds no payload");
    return;
  }

  // Every plug-in is loaded before any of them is asked anything, so that a
  // broken package stops before a plug-in has acted.
  const auto languages = platform::preferredLanguages(services_.env);
  // Keeps the package's section order; built-in sections carry a null plug-in.
  std::vector<std::pair<Package::Section::Kind, InstallerSection*>> candidates;
  try {
    for (const auto& section : package_->sections()) {
      if (section.kind != Package::Section::Plugin) {
        candidates.emplace_back(section.kind, nullptr);
        continue;
      }
      // When a load throws, the plug-ins loaded so far stay in plugins_ until destroySections.
      plugins_.push_back(loadPlugin(*this, section.bundlePath, libraries_, languages));
      candidates.emplace_back(section.kind, plugins_.back().section.get());
    }
  } catch (const PluginError& e) {
    fail(kPluginErrorKey, "A plug-in of the package could not be loaded.", e.what());
    return;
  }
  try {
    for (const auto& [kind, plugin] : candidates) {
      // A plug-in that declines drops out of the walk but stays loaded, so bundleWithIdentifier
      // still finds its bundle.
      if (plugin != nullptr && !plugin->shouldLoad()) continue;
      sections_.push_back({kind, plugin});
    }
  } catch (...) {
    fail(kPluginErrorKey, "A plug-in of the package failed.", "a plug-in failed in shouldLoad");
    return;
  }
  if (finished_) return;

  // When the first stop is the Install section, entering it installs at once, and walkDone_ then
  // ends the session.
  auto first = firstStopFrom(0);
  if (!first) return;  // not reached: Install is always a stop
  try {
    enter(*first, InstallerDirectionForward);
    if (walkDone_) finish(kExitInstalled);
  } catch (...) {
    fail(kPluginErrorKey, "A plug-in of the package failed.", "a plug-in failed while entering its pane");
  }
}

// At most one step is queued at a time, however many callers ask: the step itself, sheet ends and
// pane requests.
void InstallerSession::scheduleStep() {
  if (stepPosted_ || finished_) return;
  stepPosted_ = true;
  services_.runLoop.post([this] { step(); });
}

// Any exception from plug-in code during a step ends the session with the plug-in alert, and no
// further step is scheduled.
void InstallerSession::step() {
  stepPosted_ = false;
  if (finished_) return;
  try {
    if (pendingMove_) {
      Move move = *pendingMove_;
      pendingMove_.reset();
      // ask is false because the pane asked for this move itself, so its shouldExitPane is not
      // consulted.
      if (move == Move::Forward) {
        moveForward(false);
      } else {
        moveBack(false);
      }
      if (finished_) return;
    }
    // The window waits while a sheet is up; its end schedules the next step.
    if (sheetsOpen_ > 0) return;
    // A move asked for while entering the pane: make it before showing it.
    if (!pendingMove_) handle(services_.ui.runInstallerPane(display()));
  } catch (const std::exception& e) {
    fail(kPluginErrorKey, "A plug-in of the package failed.", e.what());
    return;
  } catch (...) {
    fail(kPluginErrorKey, "A plug-in of the package failed.", "unknown failure");
    return;
  }
  scheduleStep();
}

// Continue and Back do nothing while the pane has disabled them; Back also needs a stop to return
// to. An unknown button name is only logged.
void InstallerSession::handle(const platform::InstallerAction& action) {
  switch (action.kind) {
    case platform::InstallerAction::Continue:
      if (!nextEnabled_) return;
      moveForward(true);
      return;
    case platform::InstallerAction::Back:
      if (!previousEnabled_ || history_.empty()) return;
      moveBack(true);
      return;
    case platform::InstallerAction::Button:
      if (current_.pane != nullptr) {
        if (const installer::Button* button = current_.pane->view().button(action.button)) {
          button->performClick();
          return;
        }
      }
      std::fprintf(stderr, "installer: the pane has no button \"%s\"\n", action.button.c_str());
      return;
    case platform::InstallerAction::Quit:
      finish(installed_ ? kExitInstalled : kExitQuitEarly);
      return;
  }
}

// Both buttons are re-enabled before the pane's enter calls, so a pane can disable them for
// itself. The Install section has no pane and installs right away.
void InstallerSession::enter(Stop stop, InstallerSectionDirection direction) {
  current_ = stop;
  previousEnabled_ = true;
  nextEnabled_ = true;
  if (sections_[stop.section].kind == Package::Section::Install) {
    install();
    return;
  }
  if (stop.pane != nullptr) {
    stop.pane->willEnterPane(direction);
    if (finished_) return;
    stop.pane->didEnterPane(direction);
  }
}

// The payload goes into the first configured applications folder. For sections Intro, Install and
// Summary, success enters Summary with an empty history, so Back is disabled there.
void InstallerSession::install() {
  const auto folders = services_.env.applicationsPath();
  try {
    if (folders.empty()) throw PayloadError("no applications folder is configured");
    auto items = payloadInstaller_.install(package_->payloadPath(), folders.front());
    for (const auto& item : items) std::printf("installer: installed %s in %s\n", item.c_str(), folders.front().c_str());
    std::fflush(stdout);
  } catch (const PayloadError& e) {
    fail(kPayloadErrorKey, "The package's contents could not be installed.", e.what());
    return;
  }
  installed_ = true;
  // There is no way back into or past the installation.
  history_.clear();
  auto next = firstStopFrom(current_.section + 1);
  if (!next) {
    // Ended once the pane that led here has been left.
    walkDone_ = true;
    return;
  }
  enter(*next, InstallerDirectionForward);
}

// The old pane gets willExitPane before the new stop is entered and didExitPane after it. When
// there is no next stop, the session ends as installed or as quit early.
void InstallerSession::moveForward(bool ask) {
  const Stop from = current_;
  if (from.pane != nullptr) {
    if (ask && !from.pane->shouldExitPane(InstallerDirectionForward)) return;
    if (finished_) return;
    from.pane->willExitPane(InstallerDirectionForward);
    if (finished_) return;
  }
  // Asked after willExitPane, so the leaving pane can still change its nextPane.
  auto next = nextStop(from);
  if (!next) {
    if (from.pane != nullptr) from.pane->didExitPane(InstallerDirectionForward);
    finish(installed_ ? kExitInstalled : kExitQuitEarly);
    return;
  }
  history_.push_back(from);
  enter(*next, InstallerDirectionForward);
  if (finished_) return;
  if (from.pane != nullptr) from.pane->didExitPane(InstallerDirectionForward);
  // Set when entering the next stop ran the install and nothing followed it; the session ends only
  // now that the old pane has been left.
  if (walkDone_) finish(kExitInstalled);
}

// Same order as moveForward, but the target comes from history_ and never runs the install, since
// install() clears the history.
void InstallerSession::moveBack(bool ask) {
  if (history_.empty()) return;
  const Stop from = current_;
  if (from.pane != nullptr) {
    if (ask && !from.pane->shouldExitPane(InstallerDirectionBackward)) return;
    if (finished_) return;
    from.pane->willExitPane(InstallerDirectionBackward);
    if (finished_) return;
  }
  // The pane may have emptied the way back meanwhile (it cannot, but be safe).
  if (history_.empty()) return;
  Stop to = history_.back();
  history_.pop_back();
  enter(to, InstallerDirectionBackward);
  if (finished_) return;
  if (from.pane != nullptr) from.pane->didExitPane(InstallerDirectionBackward);
}

// Follows the pane's own nextPane chain inside a plug-in, and when that ends, moves on to the next
// section's first stop.
std::optional<InstallerSession::Stop> InstallerSession::nextStop(const Stop& from) {
  if (from.pane != nullptr) {
    if (InstallerPane* next = from.pane->nextPane()) return Stop{from.section, next};
  }
  return firstStopFrom(from.section + 1);
}

// A built-in section is one pane-less stop. A plug-in section starts at its first pane. For
// sections Intro, a plug-in without panes, and Install, searching from 1 gives Stop{2, nullptr}.
std::optional<InstallerSession::Stop> InstallerSession::firstStopFrom(std::size_t section) {
  for (; section < sections_.size(); ++section) {
    const Section& s = sections_[section];
    if (s.plugin == nullptr) return Stop{section, nullptr};
    if (InstallerPane* pane = s.plugin->firstPane()) return Stop{section, pane};
    // A section without panes takes no place in the walk.
  }
  return std::nullopt;
}

std::string InstallerSession::sectionTitle(const Section& section) {
  switch (section.kind) {
    case Package::Section::Introduction: return "Introduction";
    case Package::Section::Install: return "Installation";
    case Package::Section::Summary: return "Summary";
    case Package::Section::Plugin: break;
  }
  // Only plug-in sections reach here, and they have a plug-in.
  return section.plugin->title();
}

// A pane-less stop other than the Introduction is shown as the completion summary. lastPane is set
// only when that stop is the last section. Back shows as enabled only if the pane allows it and
// there is a stop to return to.
platform::InstallerPaneDisplay InstallerSession::display() {
  platform::InstallerPaneDisplay shown;
  for (const auto& section : sections_) shown.sections.push_back(sectionTitle(section));
  shown.currentSection = static_cast<int>(current_.section);
  const Section& section = sections_[current_.section];
  const std::string& product = package_->name();
  if (current_.pane != nullptr) {
    shown.paneTitle = current_.pane->title();
    for (const auto& field : current_.pane->view().textFields()) {
      shown.fields.emplace_back(field->name(), field->stringValue());
    }
    for (const auto& button : current_.pane->view().buttons()) shown.buttons.emplace_back(button->name(), button->title());
  } else if (section.kind == Package::Section::Introduction) {
    shown.paneTitle = "Welcome to the " + product + " Installer";
    shown.fields.emplace_back("description", "You will be guided through the steps necessary to install " + product + ".");
  } else {
    shown.paneTitle = "The installation was completed successfully.";
    shown.fields.emplace_back("description", product + " has been installed.");
    shown.lastPane = current_.section + 1 == sections_.size();
  }
  shown.previousEnabled = previousEnabled_ && !history_.empty();
  shown.nextEnabled = nextEnabled_;
  return shown;
}

// Calls from a pane that is no longer shown, or that arrive after the end, are ignored by every
// callback that checks this.
bool InstallerSession::isCurrent(const InstallerPane& pane) const {
  return !finished_ && current_.pane == &pane;
}

std::optional<platform::Bundle> InstallerSession::bundleWithIdentifier(const std::string& identifier) {
  for (const auto& plugin : plugins_) {
    if (plugin.bundle.bundleIdentifier() == identifier) return plugin.bundle;
  }
  return std::nullopt;
}

unsigned InstallerSession::currentEventKeyModifiers() { return services_.ui.currentKeyModifiers(); }

// While any sheet is open, steps stop showing the window. The sheet's end runs the plug-in's
// handler and then schedules the step that the sheet held back.
void InstallerSession::beginAlertSheet(const platform::AlertSpec& alert, std::function<void(int)> didEnd) {
  ++sheetsOpen_;
  services_.ui.beginSheet(alert, [this, didEnd = std::move(didEnd)](int returnCode) {
    --sheetsOpen_;
    if (finished_) return;
    try {
      if (didEnd) didEnd(returnCode);
    } catch (...) {
      fail(kPluginErrorKey, "A plug-in of the package failed.", "a plug-in failed when its sheet ended");
      return;
    }
    scheduleStep();
  });
}

// Only the first request before the next step counts; later ones are dropped until it runs.
void InstallerSession::gotoNextPane(InstallerPane& pane) {
  if (!isCurrent(pane) || pendingMove_) return;
  pendingMove_ = Move::Forward;
  scheduleStep();
}

void InstallerSession::gotoPreviousPane(InstallerPane& pane) {
  if (!isCurrent(pane) || pendingMove_ || history_.empty()) return;
  pendingMove_ = Move::Backward;
  scheduleStep();
}

void InstallerSession::setPreviousEnabled(InstallerPane& pane, bool enabled) {
  if (isCurrent(pane)) previousEnabled_ = enabled;
}

void InstallerSession::setNextEnabled(InstallerPane& pane, bool enabled) {
  if (isCurrent(pane)) nextEnabled_ = enabled;
}

// Only the first failure is reported; the detail goes to stderr and into the alert. An alert that
// cannot be shown is logged, and the exit status is still failure.
void InstallerSession::fail(const std::string& key, const std::string& title, const std::string& detail) {
  if (finished_) return;
  std::fprintf(stderr, "installer: %s\n", detail.c_str());
  platform::AlertSpec alert;
  alert.title = {key, title};
  alert.message = {"", detail};
  alert.buttons = {{"OK", "OK"}};
  alert.style = platform::AlertStyle::Critical;
  try {
    services_.ui.runModal(alert);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "installer: cannot show the alert: %s\n", e.what());
  }
  finish(kExitFailed);
}

// Runs once. It drops any queued move and tells observers, whose failures are only logged, then
// quits the run loop with the status.
void InstallerSession::finish(int status) {
  if (finished_) return;
  finished_ = true;
  exitStatus_ = status;
  pendingMove_.reset();
  try {
    services_.notifications.post(kWillTerminateNotification, nullptr);
  } catch (...) {
    std::fprintf(stderr, "installer: an observer failed at the end\n");
  }
  services_.runLoop.quit(status);
}

}  // namespace installer
