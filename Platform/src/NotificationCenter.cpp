#include "platform/NotificationCenter.h"

#include <algorithm>

namespace platform {

void NotificationCenter::addObserver(const void* observer, std::string name, Handler handler) {
  entries_.push_back(std::make_shared<Entry>(Entry{observer, std::move(name), std::move(handler)}));
}

void NotificationCenter::removeObserver(const void* observer) {
  std::erase_if(entries_, [&](const std::shared_ptr<Entry>& e) {
    if (e->observer != observer) return false;
    e->removed = true;  // a post in progress may still hold it
    return true;
  });
}

void NotificationCenter::post(const std::string& name, const void* object) {
  Notification note{name, object};
  // Iterate over a snapshot: handlers may add or remove observers.
  auto snapshot = entries_;
  for (auto& e : snapshot) {
    if (!e->removed && e->name == name) e->handler(note);
  }
}

}  // namespace platform
