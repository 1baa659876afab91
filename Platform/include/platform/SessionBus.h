#pragma once

#include <memory>
#include <string>

struct sd_bus;

namespace platform {

class Environment;
class RunLoop;

// The user's session message bus, the stand-in for named inter-process
// connections and distributed notifications. Incoming messages are handled
// on the run loop (the bus's socket and time-outs are watched there); all
// use is from the run loop's thread.
//
// Names on the bus: a service "NAME" is the well-known name
// "jp.co.orvo.TesselDezerudav.NAME" with its object at
// "/jp/co/orvo/TesselDezerudav/NAME"; a distributed notification "NAME" is
// the signal NAME of kNotificationInterface at kNotificationPath.
class SessionBus {
 public:
  static constexpr const char* kNamePrefix = "jp.co.orvo.TesselDezerudav.";
  static constexpr const char* kPathPrefix = "/jp/co/orvo/TesselDezerudav/";
  static constexpr const char* kNotificationPath = "/jp/co/orvo/TesselDezerudav/DistributedNotifications";
  static constexpr const char* kNotificationInterface = "jp.co.orvo.TesselDezerudav.DistributedNotification";

  // Connects to DBUS_SESSION_BUS_ADDRESS of `env`; null when it is unset or
  // the bus cannot be reached.
  static std::unique_ptr<SessionBus> connect(const Environment& env, RunLoop& loop);
  virtual ~SessionBus() = default;

  virtual sd_bus* handle() = 0;
  // Asks for the well-known name without queueing for it: false when
  // another connection holds it or the bus refuses.
  virtual bool requestName(const std::string& busName) = 0;
  // Handles what has arrived and arranges the watches for what is pending;
  // call after sending from outside a bus callback.
  virtual void pump() = 0;

  // "NAME" → "jp.co.orvo.TesselDezerudav.NAME"; none when NAME cannot be
  // part of a bus name (letters, digits, '_' and '-', not starting with a digit).
  static std::string busNameForService(const std::string& service);
  static std::string objectPathForService(const std::string& service);
  static bool isValidServiceName(const std::string& service);
};

}  // namespace platform
