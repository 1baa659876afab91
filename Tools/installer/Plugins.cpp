/*
 * Loads plug-in bundles. loadPlugin opens the bundle and dlopens its executable through
 * PluginLibraries, which records every handle so that each stays loaded until that object is
 * destroyed. It then looks up the factory symbol and takes ownership of the section the factory
 * returns. Each failure becomes a PluginError whose message starts with the bundle's file name.
 */
#include "Plugins.h"

#include <dlfcn.h>

#include <filesystem>

#include "installer/InstallerTypes.h"

namespace installer {

PluginLibraries::~PluginLibraries() {
  for (auto it = handles_.rbegin(); it != handles_.rend(); ++it) ::dlclose(*it);
}

void* PluginLibraries::open(const std::string& path) {
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = ::dlerror();
    throw PluginError(why ? why : path + ": cannot be loaded");
  }
  // The handle is recorded only after a successful dlopen, so the destructor never closes a null
  // handle.
  handles_.push_back(handle);
  return handle;
}

LoadedPlugin loadPlugin(InstallerHost& host, const std::string& bundlePath, PluginLibraries& libraries,
                        const std::vector<std::string>& languages) {
  const std::string name = std::filesystem::path(bundlePath).filename().string();
  auto bundle = platform::Bundle::open(bundlePath, languages);
  if (!bundle) throw PluginError(name + ": no bundle with an Info.plist at " + bundlePath);
  auto executable = bundle->executablePath();
  if (!executable) throw PluginError(name + ": the bundle names no executable, or it is missing");
  void* handle = libraries.open(*executable);
  using Factory = InstallerSection* (*)(InstallerHost*, const char*);
  auto factory = reinterpret_cast<Factory>(::dlsym(handle, kPluginFactorySymbol));
  if (factory == nullptr) throw PluginError(name + ": the executable has no " + kPluginFactorySymbol);
  InstallerSection* made = nullptr;
  // Any exception escaping the plug-in's factory is turned into a PluginError, so callers only
  // ever see that one type.
  try {
    made = factory(&host, bundlePath.c_str());
  } catch (...) {
    throw PluginError(name + ": the plug-in failed while making its section");
  }
  if (made == nullptr) throw PluginError(name + ": the plug-in made no section");
  // The section's raw pointer is owned from here on, and the bundle is moved out of the optional.
  return {std::move(*bundle), std::unique_ptr<InstallerSection>(made)};
}

}  // namespace installer
