#pragma once

#include "installer/InstallerHost.h"
#include "installer/InstallerSection.h"
#include "platform/Bundle.h"

namespace installer {

// The body of a plug-in's factory: the section `Section` for the bundle at
// `bundlePath`, or null (never an exception, which must not cross into
// the host). Each plug-in exports
//   extern "C" __attribute__((visibility("default"))) InstallerSection*
//   TSLInstallerCreateSection(InstallerHost* host, const char* bundlePath) {
//     return installer::createSection<MySection>(host, bundlePath);
//   }
template <class Section>
InstallerSection* createSection(InstallerHost* host, const char* bundlePath) noexcept {
  if (!host || !bundlePath) return nullptr;
  try {
    auto bundle = platform::Bundle::open(bundlePath, platform::preferredLanguages(host->services().env));
    if (!bundle) return nullptr;
    return new Section(*host, std::move(*bundle));
  } catch (...) {
    return nullptr;
  }
}

}  // namespace installer
