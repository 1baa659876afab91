#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

struct sd_bus;

// The application's side of the watcher: start it with our own serial
// number, wait until it is ready, and call its protocol. Blocking calls on
// the session bus named by DBUS_SESSION_BUS_ADDRESS.
class WatcherClient {
 public:
  static std::unique_ptr<WatcherClient> connect();
  ~WatcherClient();

  bool watcherRunning();
  // Starts `watcherProgram` unless a watcher holds the name already, then
  // waits up to `limit` for its ready notification.
  enum class Start { Ready, AlreadyRunning, NotReady, CannotStart };
  Start ensureWatcher(const std::string& watcherProgram, std::chrono::milliseconds limit);

  bool metaAnalyzeStarted(const std::optional<std::string>& path);
  bool metaAnalyzeFinished();
  // Outer none: the call failed; inner none: no path recorded.
  std::optional<std::optional<std::string>> brokenFilePath();

 private:
  explicit WatcherClient(sd_bus* bus) : bus_(bus) {}
  sd_bus* bus_;
};
