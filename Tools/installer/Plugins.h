#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "installer/InstallerHost.h"
#include "installer/InstallerSection.h"
#include "platform/Bundle.h"

namespace installer {

// The shared objects of the plug-ins, open until this object goes. It must
// outlive everything that may still hold code of a plug-in: its sections,
// and also the notification centre, the run loop and the UI, which keep the
// handlers and completions a plug-in gave them. Declare it first.
class PluginLibraries {
 public:
  PluginLibraries() = default;
  ~PluginLibraries();  // closes them, the last opened first
  PluginLibraries(const PluginLibraries&) = delete;
  PluginLibraries& operator=(const PluginLibraries&) = delete;

  // dlopen with RTLD_NOW | RTLD_LOCAL; throws PluginError with the reason.
  void* open(const std::string& path);

 private:
  std::vector<void*> handles_;
};

// A plug-in's section together with its bundle.
struct LoadedPlugin {
  platform::Bundle bundle;
  std::unique_ptr<InstallerSection> section;
};

// Opens the bundle at `bundlePath`, loads its executable into `libraries`
// and makes its section through the factory. Throws PluginError when any
// of these fails (no bundle, no executable, dlopen error, no factory, the
// factory answers null or throws).
LoadedPlugin loadPlugin(InstallerHost& host, const std::string& bundlePath, PluginLibraries& libraries,
                        const std::vector<std::string>& languages);

class PluginError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace installer
