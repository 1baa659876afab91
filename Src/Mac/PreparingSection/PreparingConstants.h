#pragma once

namespace preparing {

// The application whose installed version and running process the pane
// checks.
inline constexpr const char* kApplicationIdentifier = "jp.co.orvo.TesselDezerudav";
// This plug-in's bundle; its version is the one being installed.
inline constexpr const char* kPluginIdentifier = "jp.co.orvo.TesselDezerudav.Installer.PreparingSection";
inline constexpr const char* kShortVersionKey = "CFBundleShortVersionString";
inline constexpr const char* kVersionSeparator = ".";

// Localized-string keys.
inline constexpr const char* kTitleKey = "msg_prepare_install";
inline constexpr const char* kDescriptionKey = "msg_prepare_install_info";
inline constexpr const char* kLaterVersionInstalledKey = "msg_application_update_later_ver";
inline constexpr const char* kQuitApplicationKey = "msg_error_install_quit_tsl";

// The title of an alert's only button when none is given.
inline constexpr const char* kDefaultButtonTitle = "OK";

}  // namespace preparing
