#include "PreparingSectionPane.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <vector>

#include "PreparingConstants.h"
#include "installer/InstallerTypes.h"

namespace {

// A four-part version "major.minor.third.fourth". Anything but exactly
// four parts is 0.0.0.0.
struct OrvoVersion {
  std::int32_t major = 0;
  std::int32_t minor = 0;
  std::int32_t third = 0;
  std::int32_t fourth = 0;

  explicit OrvoVersion(const std::optional<std::string>& text) {
    if (!text) return;
    std::vector<std::string> parts;
    std::string_view rest(*text);
    const std::string_view separator(preparing::kVersionSeparator);
    while (true) {
      auto cut = rest.find(separator);
      parts.emplace_back(rest.substr(0, cut));
      if (cut == std::string_view::npos) break;
      rest.remove_prefix(cut + separator.size());
    }
    if (parts.size() != 4) return;
    major = component(parts[0]);
    minor = component(parts[1]);
    third = component(parts[2]);
    fourth = component(parts[3]);
  }

 private:
  // strtol's reading, held to the 32-bit range: an out-of-range number must
  // not wrap around and turn a huge version into a negative one.
  static std::int32_t component(const std::string& part) {
    long value = std::strtol(part.c_str(), nullptr, 10);
    return static_cast<std::int32_t>(std::clamp<long>(value, std::numeric_limits<std::int32_t>::min(),
                                                      std::numeric_limits<std::int32_t>::max()));
  }
};

// Only the first three parts count; the fourth is the build.
bool isLater(const OrvoVersion& installed, const OrvoVersion& installing) {
  if (installed.major != installing.major) return installed.major > installing.major;
  if (installed.minor != installing.minor) return installed.minor > installing.minor;
  return installed.third > installing.third;
}

}  // namespace

PreparingSectionPane::PreparingSectionPane(InstallerSection& section)
    : InstallerPane(section), descriptionField_(view().addTextField("descriptionField_")) {}

std::string PreparingSectionPane::title() { return section().title(); }

std::string PreparingSectionPane::localizedStringForKey(std::string_view key) const {
  return section().bundle().findLocalizedString(key).value_or("");
}

void PreparingSectionPane::willEnterPane(InstallerSectionDirection) {
  descriptionField_.setStringValue(localizedStringForKey(preparing::kDescriptionKey));
}

bool PreparingSectionPane::shouldExitPane(InstallerSectionDirection direction) {
  if (direction != InstallerDirectionForward) return true;
  // The way around the checks for those who know what they are doing.
  constexpr unsigned kSkipChecks = installer::kCommandKey | installer::kOptionKey | installer::kControlKey;
  if ((section().host().currentEventKeyModifiers() & kSkipChecks) == kSkipChecks) return true;

  // A later version installed is reported even when it also runs: quitting
  // it would not help.
  if (installedApplicationIsLater()) {
    showAlert(preparing::kLaterVersionInstalledKey);
    return false;
  }
  if (applicationIsRunning()) {
    showAlert(preparing::kQuitApplicationKey);
    return false;
  }
  return true;
}

void PreparingSectionPane::alertDidEnd(const platform::AlertSpec&, int, void*) {}

bool PreparingSectionPane::installedApplicationIsLater() {
  InstallerHost& host = section().host();
  auto location = host.services().apps.findApplication(preparing::kApplicationIdentifier);
  if (!location) return false;
  auto application = platform::Bundle::open(*location);
  if (!application) return false;
  auto installedText = application->infoString(preparing::kShortVersionKey);
  if (!installedText) return false;

  // The host knows the plug-in by identifier; should it not, the section's
  // bundle is the same one.
  auto plugin = host.bundleWithIdentifier(preparing::kPluginIdentifier);
  const platform::Bundle& own = plugin ? *plugin : section().bundle();
  return isLater(OrvoVersion(installedText), OrvoVersion(own.infoString(preparing::kShortVersionKey)));
}

bool PreparingSectionPane::applicationIsRunning() const {
  const auto processes = section().host().services().processes.runningProcesses();
  return std::any_of(processes.begin(), processes.end(), [](const platform::RunningProcess& process) {
    return process.bundleIdentifier && *process.bundleIdentifier == preparing::kApplicationIdentifier;
  });
}

void PreparingSectionPane::showAlert(std::string_view key) {
  platform::AlertSpec alert;
  alert.title = {std::string(key), localizedStringForKey(key)};
  alert.message = {"", ""};
  alert.buttons = {{"", preparing::kDefaultButtonTitle}};
  alert.style = platform::AlertStyle::Informational;
  std::weak_ptr<int> alive = alive_;
  section().host().beginAlertSheet(alert, [this, alive, alert](int returnCode) {
    if (alive.lock()) alertDidEnd(alert, returnCode, nullptr);
  });
}
