#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/AppLookup.h"
#include "platform/Application.h"
#include "platform/DistributedNotificationCenter.h"
#include "platform/ProcessManager.h"
#include "platform/Processes.h"
#include "WatcherConnection.h"

inline constexpr const char* kWatcherServiceName = "MESSAGING_SERVER_TSL_WATCHER";
inline constexpr const char* kWatcherReadyNotification = "NOTIFICATION_MESSAGING_SERVER_READY";
inline constexpr const char* kMainApplicationIdentifier = "jp.co.orvo.TesselDezerudav";

// What the watcher asks of the system; all of it outlives the delegate.
struct WatcherServices {
  platform::ProcessManager& processManager;
  platform::AppLookup& apps;
  platform::Processes& processes;
  platform::DistributedNotificationCenter& distributedNotifications;
  platform::Application& app;
};

// Watches the main application given on the command line and keeps the
// path of the file it analyses; when the application ends during an
// analysis, starts it again and keeps the path for the new instance.
// Everything runs on the run loop's thread, one event at a time.
class MiniServerWatcherMacAppDelegate final : public WatcherServerObject {
 public:
  // `connection` is owned from here on; released in applicationWillTerminate.
  MiniServerWatcherMacAppDelegate(WatcherServices services, std::unique_ptr<WatcherConnection> connection);

  // `args` without argument 0.
  void applicationDidFinishLaunching(const std::vector<std::string>& args);
  void applicationWillTerminate();

  void metaAnalyzeFinished() override;
  void metaAnalyzeStarted(const std::optional<std::string>& path) override;
  std::optional<std::string> brokenFilePath() override;
  bool hasBrokenFile() const override { return m_brokenFilePath.has_value(); }
  platform::ProcessSerialNumber psn() const override { return m_psn; }

  void processArgument(const std::vector<std::string>& args);
  // The process-end handler: `ended` is the serial number of the process
  // that ended.
  void processEnded(const platform::ProcessSerialNumber& ended);
  void terminated();
  bool bootTSL();

  bool registered() const { return m_registered; }

 private:
  WatcherServices m_services;
  std::unique_ptr<WatcherConnection> m_connection;
  platform::ProcessSerialNumber m_psn;
  std::optional<std::string> m_brokenFilePath;
  bool m_registered = false;
};
