/*
 * Posts and receives named notifications as signals on a session bus through sd-bus. post emits a
 * body-less signal named after the notification on the bus's shared path and interface, then
 * flushes and pumps so it leaves at once. addObserver installs a matching rule whose userdata is
 * an Observer owned by observers_. removeObserver and the destructor drop that rule's slot before
 * the Observer is freed. With a null bus, post fails and observers get ids but are never called.
 */
#include <systemd/sd-bus.h>

#include <map>

#include "platform/DistributedNotificationCenter.h"
#include "platform/SessionBus.h"

namespace platform {
namespace {

class BusNotificationCenter final : public DistributedNotificationCenter {
 public:
  explicit BusNotificationCenter(SessionBus* bus) : bus_(bus) {}

  ~BusNotificationCenter() override {
    // Unreferencing each slot removes its match, so no signal reaches onSignal after the Observers
    // it points to are destroyed.
    for (auto& [id, observer] : observers_) sd_bus_slot_unref(observer->slot);
  }

  bool post(const std::string& name) override {
    if (!bus_) return false;
    int r = sd_bus_emit_signal(bus_->handle(), SessionBus::kNotificationPath, SessionBus::kNotificationInterface,
                               name.c_str(), nullptr);
    if (r < 0) return false;
    // Out before anyone may wait for it: the post is the whole point.
    r = sd_bus_flush(bus_->handle());
    bus_->pump();
    return r >= 0;
  }

  Id addObserver(const std::string& name, std::function<void()> callback) override {
    // Ids start at 1 and only grow, so a removed id is never handed out again.
    Id id = ++lastId_;
    auto observer = std::make_unique<Observer>(Observer{std::move(callback), nullptr});
    if (bus_) {
      sd_bus_match_signal(bus_->handle(), &observer->slot, nullptr, SessionBus::kNotificationPath,
                          SessionBus::kNotificationInterface, name.c_str(), &BusNotificationCenter::onSignal,
                          observer.get());
      bus_->pump();
    }
    observers_.emplace(id, std::move(observer));
    return id;
  }

  void removeObserver(Id id) override {
    auto it = observers_.find(id);
    if (it == observers_.end()) return;
    sd_bus_slot_unref(it->second->slot);
    observers_.erase(it);
  }

 private:
  struct Observer {
    std::function<void()> callback;
    sd_bus_slot* slot;
  };

  static int onSignal(sd_bus_message*, void* userdata, sd_bus_error*) {
    static_cast<Observer*>(userdata)->callback();
    return 0;
  }

  SessionBus* bus_;
  Id lastId_ = 0;
  std::map<Id, std::unique_ptr<Observer>> observers_;
};

}  // namespace

std::unique_ptr<DistributedNotificationCenter> makeDistributedNotificationCenter(SessionBus* bus) {
  return std::make_unique<BusNotificationCenter>(bus);
}

}  // namespace platform
