#pragma once

#include <memory>

#include "platform/AppLookup.h"
#include "platform/Application.h"
#include "platform/Environment.h"
#include "platform/LoginItems.h"
#include "platform/NotificationCenter.h"
#include "platform/Preferences.h"
#include "platform/Processes.h"
#include "platform/RunLoop.h"
#include "platform/StandardFolders.h"
#include "platform/SystemInfo.h"
#include "platform/Ui.h"
#include "platform/UrlLoader.h"
#include "platform/Workspace.h"

namespace platform {

// Everything a program's own logic asks of the system, handed to it by its
// creator: the real implementations in main(), fakes in unit tests. The
// services outlive every object that holds this struct.
struct Services {
  const Environment& env;
  RunLoop& runLoop;
  NotificationCenter& notifications;
  UrlLoader& urlLoader;
  Ui& ui;
  Processes& processes;
  AppLookup& apps;
  SystemInfo& system;
  Application& app;
  Preferences& preferences;
  Workspace& workspace;
  StandardFolders& folders;
  LoginItems& loginItems;
};

// The real implementations for this system.
std::unique_ptr<RunLoop> makeRunLoop();
// libcurl's multi interface driven by `loop`.
std::unique_ptr<UrlLoader> makeUrlLoader(RunLoop& loop, const Environment& env);
// The UI chosen by TSL_UI: "scripted" (TSL_UI_SCRIPT, TSL_UI_TRANSCRIPT),
// "terminal", or "window" (needs a window UI factory, below). Unset: the
// window UI when DISPLAY is set and the factory opens it, else the terminal.
// Throws std::runtime_error for a bad or impossible choice.
std::unique_ptr<Ui> makeUi(const Environment& env, RunLoop& loop);
// Makes the window UI, or nothing when the display cannot be opened.
using WindowUiFactory = std::unique_ptr<Ui> (*)(const Environment& env, RunLoop& loop);
// Programs that link a window UI register it here before making their
// services (see platform/GtkUi.h); without one, makeUi never opens windows.
void setWindowUiFactory(WindowUiFactory factory);
// terminate() stops `loop`.
std::unique_ptr<Application> makeApplication(RunLoop& loop);
std::unique_ptr<AppLookup> makeAppLookup(const Environment& env);
// Children get the variables of `env`; without it, those of this process.
std::unique_ptr<Processes> makeProcesses(const Environment& env);
std::unique_ptr<Processes> makeProcesses();
std::unique_ptr<SystemInfo> makeSystemInfo(const Environment& env);
// One property-list file per domain in env.preferencesDir().
std::unique_ptr<Preferences> makePreferences(const Environment& env);
// ".pkg" to TSL_INSTALLER (else toolsDir() + "/installer"), other files to
// xdg-open found in env's PATH; both started detached through `processes`.
std::unique_ptr<Workspace> makeWorkspace(const Environment& env, Processes& processes);

}  // namespace platform
