/*
 * Fixed strings of the launcher: notification names, keys looked up in the localized string
 * tables, identifiers and file names used for the version check, installation and settings, and
 * argument strings. Each is an inline constexpr pointer to a literal, so every translation unit
 * shares one definition. Changing a value changes what the matching code looks for; it does not
 * rename anything elsewhere.
 */
#pragma once

// Notification names, localisation keys and fixed texts of the launcher.
namespace launcher {

// VersionChecker posts this with itself as the object once its check has ended, whatever the
// outcome.
inline constexpr const char* kNotificationVersionCheckCompleted = "NOTIFICATION_VERSION_CHECK_COMPLETED";
inline constexpr const char* kNotificationDownloadStarted = "NOTIFICATION_DOWNLOAD_STARTED";
inline constexpr const char* kNotificationDownloadFinished = "NOTIFICATION_DOWNLOAD_FINISHED";
inline constexpr const char* kNotificationDownloadProgress = "NOTIFICATION_DOWNLOAD_PROGRESS";

// These are keys, not texts: each must have a matching entry in the localized string tables, or
// the lookup finds nothing.
inline constexpr const char* kMsgTitle = "msg_tessel_dezerudav_short";
inline constexpr const char* kMsgCancel = "msg_mac_cancel";
inline constexpr const char* kMsgDownloading = "msg_downloading_tsl";
inline constexpr const char* kMsgNewVersion = "msg_new_version_tsl";
inline constexpr const char* kMsgUpdateRequired = "msg_update_tsl_required";
inline constexpr const char* kMsgYes = "msg_yes";
inline constexpr const char* kMsgNo = "msg_no";
inline constexpr const char* kMsgCancelConfirmation = "msg_cancel_content_download_conf";
inline constexpr const char* kMsgErrorInternet = "msg_error_internet_connection";
inline constexpr const char* kMsgErrorConnectServer = "msg_error_connect_server";
inline constexpr const char* kMsgRetry = "msg_retry_vb";
inline constexpr const char* kMsgErrorOccurred = "msg_error_occurred";
inline constexpr const char* kMsgOk = "msg_mac_ok";

// Sent as the only header of every request built by launcherRequest.
inline constexpr const char* kUserAgent = "TesselDezerudavM/1.0";
inline constexpr const char* kVersionFileName = "TSLVersion.xpd";
// Utility::versionInfoOfInstalledTSL looks the installed application up by this identifier.
inline constexpr const char* kMainAppBundleId = "jp.co.orvo.TesselDezerudav";
// The package inside the installer image, and who must have signed it.
inline constexpr const char* kPackageName = "TSLInstaller.pkg";
inline constexpr const char* kSigningOrganisation = "Orvo Interactive Inc.";
inline constexpr const char* kIconName = "TSLDownloader.icns";
inline constexpr const char* kSettingsFolder1 = "Orvo Corporation";
inline constexpr const char* kSettingsFolder2 = "Tessel Dezerudav";
inline constexpr const char* kSettingsFileName = "{9C050A39-A96B-4f3f-B880-41DD07C43F6B}.tsls";
// parseUpdateBaseAddress compares the text before '=' with this exactly, so case and spaces
// matter: "Update =x" does not match.
inline constexpr const char* kSettingsUpdateKey = "Update";
// The built-in update server; its host is configuration (TSL_UPDATE_BASE_URL).
inline constexpr const char* kDefaultUpdateBaseUrl = "http://update.orvo.invalid/tsl/module/mac/";

// Argument strings as given; where a leading slash appears, it is part of the value.
inline constexpr const char* kArgExecute = "Execute";
inline constexpr const char* kArgForceUpdate = "/ForceUpdate";
inline constexpr const char* kArgProtocolVersionOfQUEN = "/ProtocolVersionOfQUEN";
inline constexpr const char* kArgProtocolVersionOfTSL = "/ProtocolVersionOfTSL";

}  // namespace launcher
