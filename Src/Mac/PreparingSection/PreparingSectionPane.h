#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "installer/InstallerPane.h"
#include "platform/Ui.h"

// The pane of PreparingSection. On entry it shows its description; on
// Continue it refuses to leave, with an alert sheet, while a later version
// of the application than the one being installed is installed or the
// application runs. Command-Option-Control held on Continue skips the
// checks; going back is always allowed. The checks run anew each time;
// nothing is remembered between attempts. Main thread only.
class PreparingSectionPane : public InstallerPane {
 public:
  explicit PreparingSectionPane(InstallerSection& section);

  // The section's title.
  std::string title() override;
  // The bundle's text for `key`; "" when absent, never nothing.
  std::string localizedStringForKey(std::string_view key) const;
  void willEnterPane(InstallerSectionDirection direction) override;
  bool shouldExitPane(InstallerSectionDirection direction) override;
  // The alert sheet's end. NOTE: does nothing on purpose: the pane stays
  // and the user presses Continue again once the cause is gone.
  void alertDidEnd(const platform::AlertSpec& alert, int returnCode, void* contextInfo);

 private:
  bool installedApplicationIsLater();
  bool applicationIsRunning() const;
  void showAlert(std::string_view key);

  installer::TextField& descriptionField_;
  // Lets a sheet that ends after the pane is gone find that out.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};
