#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Names of the variables that configure the platform layer. All of the
// project's own variables share the prefix "TSL_"; the README lists them.
namespace env {
inline constexpr const char* kUi = "TSL_UI";                          // terminal | scripted | window
inline constexpr const char* kUiScript = "TSL_UI_SCRIPT";             // answers of the scripted UI
inline constexpr const char* kUiTranscript = "TSL_UI_TRANSCRIPT";     // transcript of the scripted and window UIs
inline constexpr const char* kUiScreenshotDir = "TSL_UI_SCREENSHOT_DIR";  // PNGs of the window UI's windows
inline constexpr const char* kApplicationsPath = "TSL_APPLICATIONS_PATH";  // ':'-separated
inline constexpr const char* kSystemRelease = "TSL_SYSTEM_RELEASE";   // "major.minor"
inline constexpr const char* kUpdateBaseUrl = "TSL_UPDATE_BASE_URL";  // built-in update server base
inline constexpr const char* kUrlTimeoutMs = "TSL_URL_TIMEOUT_MS";    // idle time-out of URL loads
inline constexpr const char* kCaFile = "TSL_CA_FILE";                 // CA bundle used instead of the system store
inline constexpr const char* kToolsDir = "TSL_TOOLS_DIR";             // hdiutil, codesign, installer
inline constexpr const char* kMountRoot = "TSL_MOUNT_ROOT";           // where disk images are attached
inline constexpr const char* kCodesignAnchors = "TSL_CODESIGN_ANCHORS";  // trusted anchors (PEM)
inline constexpr const char* kInstaller = "TSL_INSTALLER";            // program that opens ".pkg"
inline constexpr const char* kPreferencesDir = "TSL_PREFERENCES_DIR";  // per-user preference files
inline constexpr const char* kAutostartDir = "TSL_AUTOSTART_DIR";    // system-wide autostart entries
inline constexpr const char* kInstallerMutexDir = "TSL_INSTALLER_MUTEX_DIR";  // folder of the installer mutex file
inline constexpr const char* kLauncherParent = "TSL_LAUNCHER_PARENT";  // "PID:START" of the launcher that started this copy
// The authentication library's server and computer.
inline constexpr const char* kQnUrlPrefix = "TSL_QN_URL_PREFIX";      // address before the environment word
inline constexpr const char* kQnUrlSuffix = "TSL_QN_URL_SUFFIX";      // address after it
inline constexpr const char* kQnConnectTo = "TSL_QN_CONNECT_TO";      // HOST:PORT:TO-HOST:TO-PORT[,...]
inline constexpr const char* kQnHeaderTimeoutMs = "TSL_QN_HEADER_TIMEOUT_MS";  // wait for the answer
inline constexpr const char* kQnBodyTimeoutMs = "TSL_QN_BODY_TIMEOUT_MS";      // the whole body after it
inline constexpr const char* kQnRouteTable = "TSL_QN_ROUTE_TABLE";    // IPv4 routing table (/proc form)
inline constexpr const char* kQnMachineIdFile = "TSL_QN_MACHINE_ID_FILE";  // source of the device identifier
inline constexpr const char* kHdiutilMaxExpansion = "TSL_HDIUTIL_MAX_EXPANSION";  // how much an image may expand

// The variables that decide what the programs trust: which tools run, which
// anchors and CAs vouch for a package or a server, where the password is
// sent, where the device's identity comes from. A build without environment
// overrides (the one that is packaged) takes these only from its own
// configuration and from the root-owned configuration file.
inline constexpr std::array kTrustedConfiguration = {
    kToolsDir,    kInstaller,   kCodesignAnchors, kCaFile,       kUpdateBaseUrl,
    kHdiutilMaxExpansion, kQnUrlPrefix, kQnUrlSuffix, kQnConnectTo, kQnRouteTable, kQnMachineIdFile,
};
}  // namespace env

// Whether this build lets the environment set the trusted configuration.
bool environmentOverridesAllowed();
// This build's configuration folder ("/etc/tessel-dezerudav" when installed
// under /usr) and the file in it that may set the trusted configuration.
std::string configurationDir();
std::string configurationFile();

// A snapshot of the process environment, and the places derived from it.
// Code below the programs' main() receives one of these instead of calling
// getenv, so tests can run against temporary folders.
class Environment {
 public:
  Environment() = default;
  explicit Environment(std::map<std::string, std::string> vars);
  // The process's environment; in a build without environment overrides,
  // withThisSystemsConfiguration() of it.
  static Environment fromProcess();

  // A copy whose trusted configuration (env::kTrustedConfiguration) comes
  // only from `file`: "NAME=VALUE" lines, '#' comments. The file counts only
  // when it is a regular file owned by root that nobody else may change, in
  // folders only root may change (sticky folders aside), and at most 64 KiB;
  // otherwise none of it is used. An authentication address that is not
  // https:// is ignored.
  Environment withInstalledConfiguration(const std::string& file) const;
  // withInstalledConfiguration(configurationFile()), the file read once per
  // process.
  Environment withThisSystemsConfiguration() const;

  std::optional<std::string> get(std::string_view name) const;
  std::string getOr(std::string_view name, std::string_view fallback) const;
  void set(std::string name, std::string value);
  void unset(std::string_view name);
  const std::map<std::string, std::string, std::less<>>& vars() const { return vars_; }

  // HOME, else the password database's home, else "/".
  std::string home() const;
  // TMPDIR (without trailing '/'), else "/tmp".
  std::string tempDir() const;
  // The "Application Support" folder: XDG_DATA_HOME, else ~/.local/share.
  std::string applicationSupportDir() const;
  // XDG_CONFIG_HOME, else ~/.config.
  std::string configHome() const;
  // Folders scanned for application bundles, in order.
  std::vector<std::string> applicationsPath() const;
  // TSL_TOOLS_DIR, else the build's libexec folder
  // ("/usr/libexec/tessel-dezerudav" when installed under /usr).
  std::string toolsDir() const;
  // TSL_MOUNT_ROOT, else "$XDG_RUNTIME_DIR/Volumes", else tempDir() + "/Volumes".
  std::string mountRoot() const;
  // TSL_CODESIGN_ANCHORS, else configurationDir() + "/anchors.pem".
  std::string codesignAnchors() const;
  // TSL_PREFERENCES_DIR, else configHome() + "/Preferences".
  std::string preferencesDir() const;

 private:
  std::map<std::string, std::string, std::less<>> vars_;
};

}  // namespace platform
