#include "PreparingSection.h"

#include "PreparingConstants.h"
#include "PreparingSectionPane.h"

PreparingSection::PreparingSection(InstallerHost& host, platform::Bundle bundle)
    : InstallerSection(host, std::move(bundle)), pane_(std::make_unique<PreparingSectionPane>(*this)) {}

PreparingSection::~PreparingSection() = default;

std::string PreparingSection::title() {
  // The host shows titles as text and has no use for "no title".
  return getLocalizedStringForKey(preparing::kTitleKey).value_or("");
}

InstallerPane* PreparingSection::firstPane() { return pane_.get(); }

std::optional<std::string> PreparingSection::getLocalizedStringForKey(std::string_view key) const {
  return bundle().findLocalizedString(key);
}
