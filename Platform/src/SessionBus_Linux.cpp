/*
 * Connects to the D-Bus session bus with sd-bus and drives the connection from the run loop. A
 * descriptor watch and a timer both call pump(), which processes a bounded batch of messages and
 * then re-arms the watch, the timer and, when work remains, a posted follow-up. Static helpers
 * check service names and derive bus names and object paths from them.
 */
#include <poll.h>
#include <systemd/sd-bus.h>
#include <time.h>

#include <cctype>

#include "platform/Environment.h"
#include "platform/RunLoop.h"
#include "platform/SessionBus.h"

namespace platform {
namespace {

// sd-bus reports timeouts as absolute CLOCK_MONOTONIC microseconds, which this clock matches.
std::uint64_t monotonicMicros() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000u;
}

class LinuxSessionBus final : public SessionBus {
 public:
  LinuxSessionBus(sd_bus* bus, RunLoop& loop) : bus_(bus), loop_(loop) {
    // The watch exists before the first pump, whose updateWatch needs its id.
    watch_ = loop_.watchFd(sd_bus_get_fd(bus_), RunLoop::kReadable, [this](unsigned) { pump(); });
    pump();
  }

  ~LinuxSessionBus() override {
    // Unhooked from the loop first, so no callback reaches the bus after it is closed.
    loop_.removeWatch(watch_);
    if (timer_) loop_.cancelTimer(*timer_);
    sd_bus_flush_close_unref(bus_);
  }

  sd_bus* handle() override { return bus_; }

  bool requestName(const std::string& busName) override {
    int r = sd_bus_request_name(bus_, busName.c_str(), 0);
    pump();
    return r >= 0;
  }

  void pump() override {
    // Bounded: a flood of messages yields to the rest of the run loop.
    for (int i = 0; i < 256; ++i) {
      int r = sd_bus_process(bus_, nullptr);
      if (r <= 0) break;
    }
    int events = sd_bus_get_events(bus_);
    unsigned wanted = RunLoop::kReadable;
    // Write readiness is requested only while sd-bus has output queued.
    if (events > 0 && (events & POLLOUT)) wanted |= RunLoop::kWritable;
    loop_.updateWatch(watch_, wanted);
    if (timer_) {
      loop_.cancelTimer(*timer_);
      timer_.reset();
    }
    std::uint64_t until = 0;
    if (sd_bus_get_timeout(bus_, &until) >= 0 && until != UINT64_MAX) {
      std::uint64_t now = monotonicMicros();
      // Rounded up to whole milliseconds: 1500 µs left gives a 2 ms delay, and a deadline already
      // past gives 0.
      auto delay = std::chrono::milliseconds(until > now ? (until - now + 999) / 1000 : 0);
      timer_ = loop_.addTimer(delay, [this] {
        // Cleared before pumping so pump does not cancel the timer that is firing.
        timer_.reset();
        pump();
      });
    }
    // Something may be left to process after the bounded round.
    if (sd_bus_get_events(bus_) >= 0 && pendingWork()) loop_.post([this] { pump(); });
  }

 private:
  bool pendingWork() {
    std::uint64_t until = 0;
    return sd_bus_get_timeout(bus_, &until) >= 0 && until == 0;
  }

  sd_bus* bus_;
  RunLoop& loop_;
  RunLoop::Id watch_ = 0;
  std::optional<RunLoop::Id> timer_;
};

}  // namespace

std::unique_ptr<SessionBus> SessionBus::connect(const Environment& env, RunLoop& loop) {
  auto address = env.get("DBUS_SESSION_BUS_ADDRESS");
  if (!address || address->empty()) return nullptr;
  sd_bus* bus = nullptr;
  if (sd_bus_new(&bus) < 0) return nullptr;
  // Client mode makes sd_bus_start perform the bus handshake; any failure frees the bus and yields
  // nullptr.
  if (sd_bus_set_address(bus, address->c_str()) < 0 || sd_bus_set_bus_client(bus, 1) < 0 || sd_bus_start(bus) < 0) {
    sd_bus_unref(bus);
    return nullptr;
  }
  return std::make_unique<LinuxSessionBus>(bus, loop);
}

bool SessionBus::isValidServiceName(const std::string& service) {
  // Valid names have 1 to 200 letters, digits, '_' or '-', and do not start with a digit.
  if (service.empty() || service.size() > 200 || std::isdigit(static_cast<unsigned char>(service[0]))) return false;
  for (char c : service)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-') return false;
  return true;
}

std::string SessionBus::busNameForService(const std::string& service) {
  return isValidServiceName(service) ? kNamePrefix + service : std::string();
}

std::string SessionBus::objectPathForService(const std::string& service) {
  if (!isValidServiceName(service)) return std::string();
  std::string path = kPathPrefix + service;
  // Applies to the whole path, so a service "my-app" ends as "my_app".
  for (char& c : path)
    if (c == '-') c = '_';  // object paths allow no hyphen
  return path;
}

}  // namespace platform
