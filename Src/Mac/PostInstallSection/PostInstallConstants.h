#pragma once

namespace postinstall {

// The application the section finishes installing; also its preferences
// domain.
inline constexpr const char* kApplicationIdentifier = "jp.co.orvo.TesselDezerudav";
inline constexpr const char* kPluginIdentifier = "jp.co.orvo.TesselDezerudav.Installer.PostInstallSection";

// The file naming the mutex that marks an installation in progress; the
// application waits on the same name.
inline constexpr const char* kInstallerMutexName = "TSL_5E19DF74-5852-4652-8EF3-F1292401B8B6";
inline constexpr const char* kDefaultInstallerMutexDir = "/var/tmp/";
// Waits without limit.
inline constexpr unsigned int kInfiniteTimeout = 0xFFFFFFFF;

// Media folder settings of the application, in the order they are read.
inline constexpr const char* kPhotoHomePathKey = "Settings/PhotoHomePath";
inline constexpr const char* kVideoHomePathKey = "Settings/VideoHomePath";
inline constexpr const char* kMusicHomePathKey = "Settings/MusicHomePath";
inline constexpr const char* kApplicationHomePathKey = "Settings/ApplicationHomePath";
// Appended to the Documents folder when the application folder is not set.
inline constexpr const char* kApplicationFolderSuffix = "/Quen Media";

// Arguments the application is started with after a first installation.
inline constexpr const char* kReconstructDatabaseArgument = "reconstructDatabase";
inline constexpr const char* kShowSettingsArgument = "showSettings";

// Localized-string keys.
inline constexpr const char* kDatabaseSettingsTitleKey = "msg_database_settings";
inline constexpr const char* kStartTitleKey = "msg_start_tsl";
inline constexpr const char* kDatabaseSettingsInfoKey = "msg_database_settings_info";
inline constexpr const char* kChangeFoldersGuideKey = "msg_create_database_change_folders_guide";
inline constexpr const char* kPhotoKey = "msg_photo";
inline constexpr const char* kVideoKey = "msg_store_video";
inline constexpr const char* kMusicKey = "msg_music";
inline constexpr const char* kApplicationsBackupKey = "msg_applications_backup_files";
inline constexpr const char* kChangeFolderKey = "msg_change_folder";
inline constexpr const char* kStartInfoKey = "msg_start_tsl_info";

}  // namespace postinstall
