#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {

struct Notification {
  std::string name;
  const void* object = nullptr;  // the sender
};

// The in-process notification centre. post() calls the observers of the
// name synchronously on the posting thread, in registration order. An
// observer may remove itself (or others) while being called; observers
// added during a post are not called by it. Not thread-safe: one thread.
class NotificationCenter {
 public:
  using Handler = std::function<void(const Notification&)>;

  // Observes `name` from any sender; `observer` is only a removal key.
  void addObserver(const void* observer, std::string name, Handler handler);
  // Removes every registration of `observer`, for all names.
  void removeObserver(const void* observer);
  void post(const std::string& name, const void* object);

 private:
  struct Entry {
    const void* observer;
    std::string name;
    Handler handler;
    bool removed = false;
  };
  std::vector<std::shared_ptr<Entry>> entries_;
};

}  // namespace platform
