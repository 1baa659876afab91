#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "installer/InstallerSection.h"

class PreparingSectionPane;

// The section shown before the installation proper: one pane that tells the
// user what is about to happen and stops the installation while a later
// version of the application is installed or the application runs.
// Owns its pane; texts come from the default string table of its bundle.
// Main thread only.
class PreparingSection : public InstallerSection {
 public:
  PreparingSection(InstallerHost& host, platform::Bundle bundle);
  ~PreparingSection() override;

  // The text for "msg_prepare_install"; "" when the bundle has none.
  std::string title() override;
  InstallerPane* firstPane() override;

  // The bundle's text for `key` as it is; nothing when absent.
  std::optional<std::string> getLocalizedStringForKey(std::string_view key) const;

 private:
  std::unique_ptr<PreparingSectionPane> pane_;
};
