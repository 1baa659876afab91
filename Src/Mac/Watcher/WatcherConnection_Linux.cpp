/*
 * Serves a WatcherServerObject on the session bus through sd-bus. registerName adds an object
 * vtable at the service's object path, then requests the bus name. Each handler below unpacks a
 * call, forwards it to the root object passed as the vtable's userdata, and replies. Optional
 * paths cross the bus as string arrays of zero or one element. The destructor drops the slot,
 * releases the name and then pumps the bus.
 */
#include <systemd/sd-bus.h>

#include <vector>

#include "platform/SessionBus.h"
#include "WatcherConnection.h"

namespace {

constexpr const char* kInterface = "jp.co.orvo.TesselDezerudav.WatcherServerProtocol";
// No real file has a longer path; anything longer is refused, not kept.
constexpr std::size_t kMaxPathBytes = 64 * 1024;

WatcherServerObject& rootOf(void* userdata) { return *static_cast<WatcherServerObject*>(userdata); }

// An optional path travels as an array of no or one text ("as").
int readOptionalPath(sd_bus_message* m, sd_bus_error* error, std::optional<std::string>& path) {
  char** items = nullptr;
  // read_strv hands back a newly allocated, null-terminated array; each string and the array
  // itself are freed once copied.
  int r = sd_bus_message_read_strv(m, &items);
  if (r < 0) return r;
  std::vector<std::string> values;
  for (char** p = items; p && *p; ++p) {
    values.emplace_back(*p);
    free(*p);
  }
  free(items);
  // A call with ["a","b"] fails with InvalidArgs, [] leaves path empty, and ["a"] sets it.
  if (values.size() > 1) return sd_bus_error_set(error, SD_BUS_ERROR_INVALID_ARGS, "at most one path");
  if (!values.empty() && values[0].size() > kMaxPathBytes)
    return sd_bus_error_set(error, SD_BUS_ERROR_INVALID_ARGS, "path too long");
  if (!values.empty()) path = std::move(values[0]);
  return 0;
}

int onStarted(sd_bus_message* m, void* userdata, sd_bus_error* error) {
  std::optional<std::string> path;
  // A malformed argument returns the error before the root sees anything, so metaAnalyzeStarted
  // only receives checked paths.
  if (int r = readOptionalPath(m, error, path); r < 0) return r;
  rootOf(userdata).metaAnalyzeStarted(path);
  return sd_bus_reply_method_return(m, nullptr);
}

int onFinished(sd_bus_message* m, void* userdata, sd_bus_error*) {
  rootOf(userdata).metaAnalyzeFinished();
  return sd_bus_reply_method_return(m, nullptr);
}

int onBrokenFilePath(sd_bus_message* m, void* userdata, sd_bus_error*) {
  auto path = rootOf(userdata).brokenFilePath();
  // brokenFilePath clears the stored path, so asking twice gives the path once, then an empty
  // array.
  return path ? sd_bus_reply_method_return(m, "as", 1, path->c_str()) : sd_bus_reply_method_return(m, "as", 0);
}

int onHasBrokenFile(sd_bus_message* m, void* userdata, sd_bus_error*) {
  return sd_bus_reply_method_return(m, "b", rootOf(userdata).hasBrokenFile() ? 1 : 0);
}

int onPsn(sd_bus_message* m, void* userdata, sd_bus_error*) {
  auto psn = rootOf(userdata).psn();
  // Sent as two unsigned 32-bit values, high half first.
  return sd_bus_reply_method_return(m, "uu", psn.highLongOfPSN, psn.lowLongOfPSN);
}

// Each signature must match what its handler reads and replies; UNPRIVILEGED lets callers without
// privileges invoke the methods.
const sd_bus_vtable kVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("metaAnalyzeFinished", "", "", onFinished, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("metaAnalyzeStarted", "as", "", onStarted, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("brokenFilePath", "", "as", onBrokenFilePath, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("hasBrokenFile", "", "b", onHasBrokenFile, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("psn", "", "uu", onPsn, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

class BusWatcherConnection final : public WatcherConnection {
 public:
  explicit BusWatcherConnection(platform::SessionBus* bus) : bus_(bus) {}
  ~BusWatcherConnection() override {
    // sd_bus_slot_unref accepts null, which covers a connection that never registered; the name is
    // released only after a successful registration.
    sd_bus_slot_unref(slot_);
    if (bus_ && !busName_.empty()) {
      sd_bus_release_name(bus_->handle(), busName_.c_str());
      bus_->pump();
    }
  }

  bool registerName(const std::string& serviceName, WatcherServerObject& root) override {
    std::string name = platform::SessionBus::busNameForService(serviceName);
    std::string path = platform::SessionBus::objectPathForService(serviceName);
    // A second call fails while slot_ is set, so one connection serves one object.
    if (!bus_ || name.empty() || slot_) return false;
    // The object first, so that the first caller after the name finds it.
    if (sd_bus_add_object_vtable(bus_->handle(), &slot_, path.c_str(), kInterface, kVtable, &root) < 0) return false;
    // Without the name the object is removed again and slot_ cleared, leaving the connection
    // unregistered.
    if (!bus_->requestName(name)) {
      sd_bus_slot_unref(slot_);
      slot_ = nullptr;
      return false;
    }
    busName_ = name;
    return true;
  }

 private:
  platform::SessionBus* bus_;
  sd_bus_slot* slot_ = nullptr;
  std::string busName_;
};

}  // namespace

std::unique_ptr<WatcherConnection> makeWatcherConnection(platform::SessionBus* bus) {
  return std::make_unique<BusWatcherConnection>(bus);
}
