/*
 * Implements LauncherHarness, which runs the launcher's controller over fakes. The constructor
 * lays out a minimal app bundle and private home and temporary folders and points the environment
 * at the fake update server. make() rebuilds the UI, the Services and the controller; launch()
 * also starts it and drains the fake run loop. The other helpers script the fake tools, serve the
 * version file, and read back requests, the settings path and dialog lines.
 */
#include "LauncherTestKit.h"

#include <filesystem>
#include <fstream>

#include "platform/Bundle.h"

LauncherHarness::LauncherHarness() {
  bundlePath = tmp.makeDir("apps/TSLInstallerLauncher.app");
  tmp.writeFile("apps/TSLInstallerLauncher.app/Contents/Info.plist",
                std::string(R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
<key>CFBundleIdentifier</key><string>)") + kBundleId + R"(</string>
<key>CFBundleExecutable</key><string>TSLInstallerLauncher</string>
</dict></plist>
)");
  // The executable only has to exist as a file; it is never run.
  tmp.writeFile("apps/TSLInstallerLauncher.app/Contents/MacOS/TSLInstallerLauncher", "");
  env.set("HOME", tmp / "home");
  env.set("XDG_DATA_HOME", tmp.makeDir("home/.local/share"));
  env.set("TMPDIR", tmp.makeDir("tmp"));
  env.set(platform::env::kUpdateBaseUrl, kBaseUrl);
  // A path that exists only for the fakes: playTools answers calls to programs under "/tools".
  env.set(platform::env::kToolsDir, "/tools");
  env.set(platform::env::kMountRoot, tmp / "Volumes");
}

std::vector<std::string> LauncherHarness::imageRequests() const {
  std::vector<std::string> urls;
  // Every transfer not to the version file's address counts, so repeated image fetches all show;
  // versionRequests() is the total minus these.
  for (const auto& t : loader.transfers()) {
    if (t->request.url != kVersionUrl) urls.push_back(t->request.url);
  }
  return urls;
}

void LauncherHarness::playTools() {
  namespace fs = std::filesystem;
  processes.onRun([this](const platform::FakeProcesses::Call& call) -> std::optional<int> {
    const auto& a = call.args;
    // attach's sixth argument is taken as the mount point, and a package with an archive holding
    // "payload" is made there.
    if (call.program == "/tools/hdiutil" && a.at(0) == "attach") {
      if (!attachWorks) return 1;
      fs::create_directories(a.at(5) + "/TSLInstaller.pkg/Contents");
      std::ofstream(a.at(5) + "/TSLInstaller.pkg/Contents/Archive.pax.gz") << "payload";
      return 0;
    }
    // Any other hdiutil call, such as detach, succeeds.
    if (call.program == "/tools/hdiutil") return 0;
    if (call.program == "/bin/cp") {
      std::error_code ec;
      // cp's second and third arguments are taken as the source and destination; a failed copy
      // exits 1.
      fs::copy(a.at(1), a.at(2), fs::copy_options::recursive, ec);
      return ec ? 1 : 0;
    }
    // codesign given a path ending in ".pkg" checks the whole package and answers
    // packageSignatureValid; any other path answers signatureValid.
    if (call.program == "/tools/codesign" && a.at(2).ends_with(".pkg")) return packageSignatureValid ? 0 : 1;
    if (call.program == "/tools/codesign") return signatureValid ? 0 : 1;
    // 127, the shell's code for a command not found, for any program not played here.
    return 127;
  });
}

InstallerLauncher_MacAppDelegate& LauncherHarness::make(std::vector<std::string> args, const std::string& script) {
  args.insert(args.begin(), bundlePath + "/Contents/MacOS/TSLInstallerLauncher");
  // The old controller still refers to the services it was made with.
  delegate.reset();
  // A fresh UI for each controller, so its transcript and dialogs start empty with the given
  // script.
  ui = std::make_unique<platform::ScriptedUi>(loop, script, "");
  services = std::make_unique<platform::Services>(platform::Services{
      env, loop, notifications, loader, *ui, processes, apps, system, app, preferences, workspace, folders, loginItems});
  auto bundle = platform::Bundle::open(bundlePath);
  // Throws rather than returning, since the controller cannot be made without the bundle.
  if (!bundle) throw std::runtime_error("test bundle unreadable");
  delegate = std::make_unique<InstallerLauncher_MacAppDelegate>(*services, *bundle, std::move(args));
  return *delegate;
}

InstallerLauncher_MacAppDelegate& LauncherHarness::launch(std::vector<std::string> args, const std::string& script) {
  auto& d = make(std::move(args), script);
  d.applicationDidFinishLaunching();
  // Runs the fake loop until no work is left, so launch() returns after everything the launch
  // started has settled.
  loop.runUntilIdle();
  return d;
}

void LauncherHarness::serveVersionFile(const std::string& body, long status) {
  loader.serve(kVersionUrl, platform::FakeUrlLoader::Answer::withStatus(status, body));
}

// Newlines only, no CRs; `uri` defaults to kImageUrl.
std::string LauncherHarness::versionFile(const std::string& protocol, const std::string& productMin,
                                         const std::string& uri) {
  return "[TSLINST2]\n[TSLINST2/mac10.5]\nC2_URI=" + uri + "\nC2_ProtocolVersion=" + protocol +
         "\nC2_ProductVersionMin=" + productMin + "\n";
}

std::string LauncherHarness::settingsPath() const {
  return tmp / "home/.local/share/Orvo Corporation/Tessel Dezerudav/{9C050A39-A96B-4f3f-B880-41DD07C43F6B}.tsls";
}

// Keeps only the transcript lines that begin with "alert " or "sheet ", in transcript order.
std::vector<std::string> LauncherHarness::dialogs() const {
  std::vector<std::string> out;
  for (const auto& line : ui->transcript()) {
    if (line.starts_with("alert ") || line.starts_with("sheet ")) out.push_back(line);
  }
  return out;
}
