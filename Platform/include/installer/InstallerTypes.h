#pragma once

// Directions in which the installer moves between panes.
enum InstallerSectionDirection : int {
  InstallerDirectionForward = 0,
  InstallerDirectionBackward = 1,
  InstallerDirectionUndefined = 2,
};

namespace installer {

// Posted on the host's notification centre, with no sender, when the
// installer is about to quit (whatever the reason).
inline constexpr const char* kWillTerminateNotification = "ApplicationWillTerminateNotification";

// The one function a plug-in bundle's shared object exports:
//   extern "C" InstallerSection* TSLInstallerCreateSection(InstallerHost* host, const char* bundlePath);
// It makes the plug-in's section for the bundle at `bundlePath` (the host
// owns the result) or answers null.
inline constexpr const char* kPluginFactorySymbol = "TSLInstallerCreateSection";

// Modifier-key bits as the installer reports them.
inline constexpr unsigned kCommandKey = 0x0100;
inline constexpr unsigned kShiftKey = 0x0200;
inline constexpr unsigned kOptionKey = 0x0800;
inline constexpr unsigned kControlKey = 0x1000;

}  // namespace installer
