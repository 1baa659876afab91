#pragma once

#include <map>
#include <optional>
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
#include "TempDir.h"
#include "installer/InstallerHost.h"
#include "platform/NotificationCenter.h"
#include "platform/ScriptedUi.h"
#include "platform/Services.h"

// Processes that count how often the running processes were asked for.
class CountingProcesses : public platform::FakeProcesses {
 public:
  std::vector<platform::RunningProcess> runningProcesses() const override {
    ++walks;
    return FakeProcesses::runningProcesses();
  }
  mutable int walks = 0;
};

// An installer host for unit tests of plug-ins: services from the platform
// fakes, settable modifier keys, bundles by identifier made in a temporary
// folder, and a record of the sheets shown and of every pane call. Sheets
// never end by themselves; a test ends one through its didEnd.
class FakeInstallerHost : public InstallerHost {
 public:
  struct Sheet {
    platform::AlertSpec alert;
    std::function<void(int)> didEnd;
  };
  // One of the host's pane calls, with the pane it was made for and, for
  // the two setters, the value (true for the moves).
  struct PaneCall {
    enum Kind { GotoNext, GotoPrevious, SetPreviousEnabled, SetNextEnabled };
    Kind kind;
    InstallerPane* pane;
    bool value;
    bool operator==(const PaneCall&) const = default;
  };

  // A bundle "<tmp>/<name>" with `identifier`, an optional short version
  // and, per language, a Localizable.strings text. Returns its path.
  std::string makeBundle(const std::string& name, const std::string& identifier,
                         const std::optional<std::string>& shortVersion,
                         const std::map<std::string, std::string>& tablesByLanguage = {}) {
    std::string plist = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
<key>CFBundleIdentifier</key><string>)" + identifier + "</string>\n";
    if (shortVersion) plist += "<key>CFBundleShortVersionString</key><string>" + *shortVersion + "</string>\n";
    plist += "</dict></plist>\n";
    tmp.writeFile(name + "/Contents/Info.plist", plist);
    for (const auto& [lang, table] : tablesByLanguage) {
      tmp.writeFile(name + "/Contents/Resources/" + lang + ".lproj/Localizable.strings", table);
    }
    return tmp / name;
  }
  // What bundleWithIdentifier(identifier) opens.
  void registerBundle(const std::string& identifier, const std::string& path) { bundles_[identifier] = path; }

  const platform::Services& services() override { return services_; }
  std::optional<platform::Bundle> bundleWithIdentifier(const std::string& identifier) override {
    bundleLookups.push_back(identifier);
    auto it = bundles_.find(identifier);
    if (it == bundles_.end()) return std::nullopt;
    return platform::Bundle::open(it->second);
  }
  unsigned currentEventKeyModifiers() override {
    ++modifierQueries;
    return modifiers;
  }
  void beginAlertSheet(const platform::AlertSpec& alert, std::function<void(int)> didEnd) override {
    sheets.push_back({alert, std::move(didEnd)});
  }
  void gotoNextPane(InstallerPane& pane) override { paneCalls.push_back({PaneCall::GotoNext, &pane, true}); }
  void gotoPreviousPane(InstallerPane& pane) override { paneCalls.push_back({PaneCall::GotoPrevious, &pane, true}); }
  void setPreviousEnabled(InstallerPane& pane, bool enabled) override {
    paneCalls.push_back({PaneCall::SetPreviousEnabled, &pane, enabled});
  }
  void setNextEnabled(InstallerPane& pane, bool enabled) override {
    paneCalls.push_back({PaneCall::SetNextEnabled, &pane, enabled});
  }

  unsigned modifiers = 0;
  int modifierQueries = 0;
  std::vector<std::string> bundleLookups;
  std::vector<Sheet> sheets;
  std::vector<PaneCall> paneCalls;  // in the order made

  TempDir tmp;
  platform::Environment env;
  platform::FakeRunLoop loop;
  platform::NotificationCenter notifications;
  platform::FakeUrlLoader loader{loop};
  platform::ScriptedUi ui{loop, "", ""};
  CountingProcesses processes;
  platform::FakeAppLookup apps;
  platform::FakeSystemInfo system;
  platform::FakeApplication app{loop};
  platform::FakePreferences preferences;
  platform::FakeWorkspace workspace;
  platform::FakeStandardFolders folders;
  platform::FakeLoginItems loginItems;

 private:
  std::map<std::string, std::string> bundles_;
  platform::Services services_{env, loop, notifications, loader, ui, processes,
                               apps, system, app, preferences, workspace, folders, loginItems};
};
