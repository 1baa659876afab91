#include "PostInstallSection.h"
#include "installer/InstallerTypes.h"
#include "platform/Bundle.h"

// The only symbol the plug-in's shared object exports (see
// installer::kPluginFactorySymbol). Answers null rather than letting an
// exception cross into the host.
extern "C" __attribute__((visibility("default"))) InstallerSection* TSLInstallerCreateSection(
    InstallerHost* host, const char* bundlePath) {
  if (!host || !bundlePath) return nullptr;
  try {
    auto bundle = platform::Bundle::open(bundlePath, platform::preferredLanguages(host->services().env));
    if (!bundle) return nullptr;
    return new PostInstallSection(*host, std::move(*bundle));
  } catch (...) {
    return nullptr;
  }
}
