#include "WatcherClient.h"

#include <systemd/sd-bus.h>

#include <cstdlib>

#include "MiniServerWatcherMacAppDelegate.h"
#include "platform/Environment.h"
#include "platform/ProcessManager.h"
#include "platform/Processes.h"
#include "platform/RunLoop.h"
#include "platform/SessionBus.h"
#include "platform/Services.h"

namespace {

// D-Bus interface that carries the watcher's protocol methods.
constexpr const char* kInterface = "jp.co.orvo.TesselDezerudav.WatcherServerProtocol";

// Both the bus name and the object path come from the service name, so client and watcher derive
// them the same way.
std::string busName() { return platform::SessionBus::busNameForService(kWatcherServiceName); }
std::string objectPath() { return platform::SessionBus::objectPathForService(kWatcherServiceName); }

// Signal handler: sets the bool passed as userdata to show that the ready notification arrived.
int onReady(sd_bus_message*, void* userdata, sd_bus_error*) {
  *static_cast<bool*>(userdata) = true;
  return 0;
}

}  // namespace

// Returns null when the address is unset or empty, or when any bus setup step fails. The
// half-built bus is released before returning.
std::unique_ptr<WatcherClient> WatcherClient::connect() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!address || !*address) return nullptr;
  sd_bus* bus = nullptr;
  if (sd_bus_new(&bus) < 0) return nullptr;
  if (sd_bus_set_address(bus, address) < 0 || sd_bus_set_bus_client(bus, 1) < 0 || sd_bus_start(bus) < 0) {
    sd_bus_unref(bus);
    return nullptr;
  }
  return std::unique_ptr<WatcherClient>(new WatcherClient(bus));
}

// Sends any queued messages before the connection is closed and dropped.
WatcherClient::~WatcherClient() { sd_bus_flush_close_unref(bus_); }

// Asks the bus daemon whether some connection owns the watcher's name. A failed call counts as not
// running.
bool WatcherClient::watcherRunning() {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  int has = 0;
  int r = sd_bus_call_method(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                             "NameHasOwner", &error, &reply, "s", busName().c_str());
  if (r >= 0) r = sd_bus_message_read(reply, "b", &has);
  sd_bus_message_unref(reply);
  sd_bus_error_free(&error);
  return r >= 0 && has;
}

WatcherClient::Start WatcherClient::ensureWatcher(const std::string& watcherProgram, std::chrono::milliseconds limit) {
  bool ready = false;
  sd_bus_slot* slot = nullptr;
  // Listening before the start, so the notification cannot slip by.
  if (sd_bus_match_signal(bus_, &slot, nullptr, platform::SessionBus::kNotificationPath,
                          platform::SessionBus::kNotificationInterface, kWatcherReadyNotification, onReady,
                          &ready) < 0)
    return Start::NotReady;
  // A watcher that is already running is not started again, and the match slot is released.
  if (watcherRunning()) {
    sd_bus_slot_unref(slot);
    return Start::AlreadyRunning;
  }
  auto env = platform::Environment::fromProcess();
  auto loop = platform::makeRunLoop();
  auto processManager = platform::makeProcessManager(*loop);
  // The two halves of this process's serial number become the watcher's arguments.
  auto self = processManager->currentProcess();
  auto started = platform::makeProcesses(env)->launch(
      watcherProgram,
      {"highLongOfPSN=" + std::to_string(self.highLongOfPSN), "lowLongOfPSN=" + std::to_string(self.lowLongOfPSN)});
  if (!started) {
    sd_bus_slot_unref(slot);
    return Start::CannotStart;
  }
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!ready) {
    // A positive result means a message was handled, so the loop processes again without waiting.
    // Zero means nothing is queued, so it waits for up to the remaining microseconds.
    int r = sd_bus_process(bus_, nullptr);
    if (r < 0) break;
    if (r > 0) continue;
    auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    // The wait is capped by the deadline, so a missing notification ends in NotReady after
    // `limit`.
    sd_bus_wait(bus_, static_cast<std::uint64_t>(left.count()));
  }
  sd_bus_slot_unref(slot);
  return ready ? Start::Ready : Start::NotReady;
}

bool WatcherClient::metaAnalyzeStarted(const std::optional<std::string>& path) {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  // The path goes as an array of strings with one element, or with none for nullopt.
  int r = path ? sd_bus_call_method(bus_, busName().c_str(), objectPath().c_str(), kInterface, "metaAnalyzeStarted",
                                    &error, nullptr, "as", 1, path->c_str())
               : sd_bus_call_method(bus_, busName().c_str(), objectPath().c_str(), kInterface, "metaAnalyzeStarted",
                                    &error, nullptr, "as", 0);
  sd_bus_error_free(&error);
  return r >= 0;
}

bool WatcherClient::metaAnalyzeFinished() {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  int r = sd_bus_call_method(bus_, busName().c_str(), objectPath().c_str(), kInterface, "metaAnalyzeFinished", &error,
                             nullptr, "");
  sd_bus_error_free(&error);
  return r >= 0;
}

std::optional<std::optional<std::string>> WatcherClient::brokenFilePath() {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  int r = sd_bus_call_method(bus_, busName().c_str(), objectPath().c_str(), kInterface, "brokenFilePath", &error,
                             &reply, "");
  sd_bus_error_free(&error);
  if (r < 0) return std::nullopt;
  char** items = nullptr;
  r = sd_bus_message_read_strv(reply, &items);
  sd_bus_message_unref(reply);
  if (r < 0) return std::nullopt;
  std::optional<std::string> path;
  // Only the first string is used. An empty array means no path is recorded.
  if (items && items[0]) path = items[0];
  // The strings and the array come from sd_bus_message_read_strv and must be freed here.
  for (char** p = items; p && *p; ++p) free(*p);
  free(items);
  return path;
}
