#pragma once

#include <memory>
#include <string>

#include "ChildProcess.h"
#include "TempDir.h"

// A dbus-daemon of the test's own, in a temporary folder, standing for the
// user's session bus: nothing of the machine's own bus is touched. Runs
// from construction to destruction. Throws std::runtime_error when the
// daemon does not start or tell its address within a few seconds.
class PrivateSessionBus {
 public:
  PrivateSessionBus();
  ~PrivateSessionBus();
  PrivateSessionBus(const PrivateSessionBus&) = delete;
  PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

  // For DBUS_SESSION_BUS_ADDRESS.
  const std::string& address() const { return address_; }

 private:
  TempDir dir_;
  std::unique_ptr<ChildProcess> daemon_;
  std::string address_;
};
