#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Package.h"
#include "PayloadInstaller.h"
#include "Plugins.h"
#include "VerifiedPackage.h"
#include "installer/InstallerHost.h"
#include "installer/InstallerPane.h"
#include "installer/InstallerSection.h"
#include "platform/Services.h"

namespace installer {

// Exit statuses of the installer program.
inline constexpr int kExitInstalled = 0;      // also: the user quit after installing
inline constexpr int kExitFailed = 1;         // with an alert saying why; nothing installed
inline constexpr int kExitUsage = 2;
inline constexpr int kExitQuitEarly = 3;      // the user quit before installing

// One run of the installer on one package, on the main run loop.
//
// start() posts the first step. Before anything else, the whole package is
// checked against its signature and copied to a private folder
// (VerifiedPackage); only that copy is used from then on. Then it is
// opened, the payload's presence checked, every plug-in loaded and each
// section asked shouldLoad() in order (false leaves the section out). Then
// the sections are walked: the built-in Introduction pane, the plug-ins'
// panes (firstPane(), nextPane()), the built-in Install (installs the
// payload into the first applications folder and goes on by itself; there
// is no way back into or past it), the built-in Summary (Continue ends).
//
// Each pane is entered with willEnterPane, didEnterPane and shown through
// Ui::runInstallerPane, one run-loop task per user action, so that sheet
// completions and the plug-ins' own tasks run between actions. Continue
// asks shouldExitPane(Forward); on true: willExitPane, the next pane's
// entry, didExitPane. Back does the same backwards, to the pane shown
// before (when Previous is enabled). While an alert sheet is up, the window
// waits for its end before taking the next action.
//
// gotoNextPane / gotoPreviousPane (from a button's action or any callback)
// move on the next run-loop pass, without asking shouldExitPane: the pane
// asking has already decided to leave; willExitPane and didExitPane are
// still called. They, setPreviousEnabled and setNextEnabled only act for
// the pane on screen; Previous and Next are enabled anew on each entry.
//
// The run ends (Quit, Continue on the last pane, or an error shown in an
// alert) by posting kWillTerminateNotification once and quitting the run
// loop with the exit status. The sections live until destroySections() or
// this object's end, whichever is first.
class InstallerSession final : public InstallerHost {
 public:
  InstallerSession(const platform::Services& services, std::string packagePath, PluginLibraries& libraries,
                   PayloadInstaller payloadInstaller = PayloadInstaller());
  ~InstallerSession() override;
  InstallerSession(const InstallerSession&) = delete;
  InstallerSession& operator=(const InstallerSession&) = delete;

  void start();
  // The exit status, once the run has ended.
  std::optional<int> exitStatus() const { return exitStatus_; }
  void destroySections();

  // InstallerHost
  const platform::Services& services() override { return services_; }
  std::optional<platform::Bundle> bundleWithIdentifier(const std::string& identifier) override;
  unsigned currentEventKeyModifiers() override;
  void beginAlertSheet(const platform::AlertSpec& alert, std::function<void(int)> didEnd) override;
  void gotoNextPane(InstallerPane& pane) override;
  void gotoPreviousPane(InstallerPane& pane) override;
  void setPreviousEnabled(InstallerPane& pane, bool enabled) override;
  void setNextEnabled(InstallerPane& pane, bool enabled) override;

 private:
  struct Section {
    Package::Section::Kind kind;
    InstallerSection* plugin = nullptr;
  };
  // A place in the walk: a plug-in pane, or a built-in section (null pane).
  struct Stop {
    std::size_t section = 0;
    InstallerPane* pane = nullptr;
  };
  enum class Move { Forward, Backward };

  void begin();
  void step();
  void scheduleStep();
  void handle(const platform::InstallerAction& action);
  void enter(Stop stop, InstallerSectionDirection direction);
  void install();
  void moveForward(bool ask);
  void moveBack(bool ask);
  std::optional<Stop> nextStop(const Stop& from);
  std::optional<Stop> firstStopFrom(std::size_t section);
  platform::InstallerPaneDisplay display();
  std::string sectionTitle(const Section& section);
  bool isCurrent(const InstallerPane& pane) const;
  void fail(const std::string& key, const std::string& title, const std::string& detail);
  void finish(int status);

  platform::Services services_;
  std::string packagePath_;
  PluginLibraries& libraries_;
  PayloadInstaller payloadInstaller_;
  std::optional<VerifiedPackage> verified_;  // outlives the plug-ins loaded from it
  std::optional<Package> package_;
  std::vector<LoadedPlugin> plugins_;
  std::vector<Section> sections_;  // those taking part, in order
  Stop current_;
  std::vector<Stop> history_;  // panes shown before, for Back; emptied at Install
  bool previousEnabled_ = true;
  bool nextEnabled_ = true;
  bool installed_ = false;
  bool walkDone_ = false;  // installed, and nothing comes after
  std::optional<Move> pendingMove_;
  int sheetsOpen_ = 0;
  bool stepPosted_ = false;
  bool finished_ = false;
  std::optional<int> exitStatus_;
};

}  // namespace installer
