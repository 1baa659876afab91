#include "LauncherTestKit.h"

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
  tmp.writeFile("apps/TSLInstallerLauncher.app/Contents/MacOS/TSLInstallerLauncher", "");
  env.set("HOME", tmp / "home");
  env.set("XDG_DATA_HOME", tmp.makeDir("home/.local/share"));
  env.set("TMPDIR", tmp.makeDir("tmp"));
  env.set(platform::env::kUpdateBaseUrl, kBaseUrl);
}

InstallerLauncher_MacAppDelegate& LauncherHarness::make(std::vector<std::string> args, const std::string& script) {
  args.insert(args.begin(), bundlePath + "/Contents/MacOS/TSLInstallerLauncher");
  ui = std::make_unique<platform::ScriptedUi>(loop, script, "");
  services = std::make_unique<platform::Services>(
      platform::Services{env, loop, notifications, loader, *ui, processes, apps, system, app});
  auto bundle = platform::Bundle::open(bundlePath);
  if (!bundle) throw std::runtime_error("test bundle unreadable");
  delegate = std::make_unique<InstallerLauncher_MacAppDelegate>(*services, *bundle, std::move(args), stage);
  return *delegate;
}

InstallerLauncher_MacAppDelegate& LauncherHarness::launch(std::vector<std::string> args, const std::string& script) {
  auto& d = make(std::move(args), script);
  d.applicationDidFinishLaunching();
  loop.runUntilIdle();
  return d;
}

void LauncherHarness::serveVersionFile(const std::string& body, long status) {
  loader.serve(kVersionUrl, platform::FakeUrlLoader::Answer::withStatus(status, body));
}

std::string LauncherHarness::versionFile(const std::string& protocol, const std::string& productMin,
                                         const std::string& uri) {
  return "[TSLINST2]\n[TSLINST2/mac10.5]\nC2_URI=" + uri + "\nC2_ProtocolVersion=" + protocol +
         "\nC2_ProductVersionMin=" + productMin + "\n";
}

std::string LauncherHarness::settingsPath() const {
  return tmp / "home/.local/share/Orvo Corporation/Tessel Dezerudav/{9C050A39-A96B-4f3f-B880-41DD07C43F6B}.tsls";
}

std::vector<std::string> LauncherHarness::dialogs() const {
  std::vector<std::string> out;
  for (const auto& line : ui->transcript()) {
    if (line.starts_with("alert ") || line.starts_with("sheet ")) out.push_back(line);
  }
  return out;
}
