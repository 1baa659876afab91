#include "PostInstallSection.h"
#include "installer/InstallerPlugin.h"

// The only symbol the plug-in's shared object exports.
extern "C" __attribute__((visibility("default"))) InstallerSection* TSLInstallerCreateSection(
    InstallerHost* host, const char* bundlePath) {
  return installer::createSection<PostInstallSection>(host, bundlePath);
}
