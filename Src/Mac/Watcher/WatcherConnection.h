#pragma once

#include <memory>
#include <string>

#include "platform/ProcessManager.h"
#include "WatcherServerProtocol.h"

namespace platform {
class SessionBus;
}

// The watcher's side of the protocol, as the connection serves it: the
// protocol's methods plus two questions of state.
class WatcherServerObject : public WatcherServerProtocol {
 public:
  virtual bool hasBrokenFile() const = 0;
  virtual platform::ProcessSerialNumber psn() const = 0;
};

// The process's named connection: clients reach the root object under the
// service name. Served from the run loop, one call at a time.
class WatcherConnection {
 public:
  virtual ~WatcherConnection() = default;
  // Serves `root` under `serviceName`; false when the name is taken or
  // cannot be registered. `root` must outlive the connection.
  virtual bool registerName(const std::string& serviceName, WatcherServerObject& root) = 0;
};

// The connection on the session bus (see platform::SessionBus for the
// names); with a null bus every registration fails.
std::unique_ptr<WatcherConnection> makeWatcherConnection(platform::SessionBus* bus);
