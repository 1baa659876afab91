#pragma once

#include <memory>
#include <string>
#include <vector>

#include "FakeAppLookup.h"
#include "FakeApplication.h"
#include "FakeLoginItems.h"
#include "FakePreferences.h"
#include "FakeStandardFolders.h"
#include "FakeProcesses.h"
#include "FakeRunLoop.h"
#include "FakeSystemInfo.h"
#include "FakeUrlLoader.h"
#include "FakeWorkspace.h"
#include "InstallerLauncher_MacAppDelegate.h"
#include "TempDir.h"
#include "platform/ScriptedUi.h"

// A launcher controller over fakes: a bundle in a temporary folder, a home
// and temporary folder of its own, a version file served by the fake loader.
class LauncherHarness {
 public:
  static constexpr const char* kBundleId = "jp.co.orvo.TesselDezerudav.InstallerLauncher";
  static constexpr const char* kBaseUrl = "http://update.test/tsl/module/mac/";
  static constexpr const char* kVersionUrl = "http://update.test/tsl/module/mac/TSLVersion.xpd";
  static constexpr const char* kImageUrl = "http://update.test/img/TSLInstaller.dmg";

  LauncherHarness();

  // Makes the controller with these arguments (argument 0 added) and script.
  InstallerLauncher_MacAppDelegate& make(std::vector<std::string> args, const std::string& script = "");
  // make(), then launch and run until nothing is left to do.
  InstallerLauncher_MacAppDelegate& launch(std::vector<std::string> args, const std::string& script = "");
  void serveVersionFile(const std::string& body, long status = 200);
  // A version file with one entry for 10.5 and later.
  static std::string versionFile(const std::string& protocol, const std::string& productMin,
                                 const std::string& uri = kImageUrl);
  // Addresses of the transfers other than the version file's.
  std::vector<std::string> imageRequests() const;
  std::size_t versionRequests() const { return loader.transfers().size() - imageRequests().size(); }
  // Plays hdiutil, cp and codesign: attach puts a package into the mount
  // point, cp copies, codesign answers `signatureValid`.
  void playTools();
  bool signatureValid = true;
  // The whole package's signature (codesign given the package folder).
  bool packageSignatureValid = true;
  bool attachWorks = true;
  std::string settingsPath() const;
  // The dialog lines of the transcript ("alert ..." and "sheet ...").
  std::vector<std::string> dialogs() const;
  const std::vector<std::string>& transcript() const { return ui->transcript(); }

  TempDir tmp;
  std::string bundlePath;
  platform::Environment env;
  platform::FakeRunLoop loop;
  platform::NotificationCenter notifications;
  platform::FakeUrlLoader loader{loop};
  std::unique_ptr<platform::ScriptedUi> ui;
  platform::FakeProcesses processes;
  platform::FakeAppLookup apps;
  platform::FakeSystemInfo system{platform::SystemRelease{10, 6}};
  platform::FakeApplication app{loop};
  platform::FakePreferences preferences;
  platform::FakeWorkspace workspace;
  platform::FakeStandardFolders folders;
  platform::FakeLoginItems loginItems;
  std::unique_ptr<platform::Services> services;
  std::unique_ptr<InstallerLauncher_MacAppDelegate> delegate;
};
