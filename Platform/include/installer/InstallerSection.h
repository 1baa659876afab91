#pragma once

#include <optional>
#include <string>

#include "installer/InstallerHost.h"
#include "platform/Bundle.h"

class InstallerPane;

// A section of the installer contributed by a plug-in bundle. The host
// makes it through the bundle's factory, asks shouldLoad() before the
// installation, and shows its panes from firstPane() on.
class InstallerSection {
 public:
  InstallerSection(InstallerHost& host, platform::Bundle bundle) : host_(host), bundle_(std::move(bundle)) {}
  virtual ~InstallerSection() = default;
  InstallerSection(const InstallerSection&) = delete;
  InstallerSection& operator=(const InstallerSection&) = delete;

  // False keeps the section out of this installation.
  virtual bool shouldLoad() { return true; }
  virtual std::string title() = 0;
  virtual InstallerPane* firstPane() = 0;

  InstallerHost& host() const { return host_; }
  // The bundle that holds the section's code and resources.
  const platform::Bundle& bundle() const { return bundle_; }

 private:
  InstallerHost& host_;
  platform::Bundle bundle_;
};
