#pragma once

#include <functional>
#include <memory>
#include <string>

namespace platform {

class SessionBus;

// Notifications that cross process boundaries: a post reaches every
// observer of the name in every process of the user's session. They carry
// no sender and no user information.
class DistributedNotificationCenter {
 public:
  using Id = unsigned long;
  virtual ~DistributedNotificationCenter() = default;
  // False when the post could not be sent.
  virtual bool post(const std::string& name) = 0;
  virtual Id addObserver(const std::string& name, std::function<void()> observer) = 0;
  virtual void removeObserver(Id id) = 0;
};

// Signals on `bus` (see SessionBus); `bus` may be null, and then nothing
// is sent or received.
std::unique_ptr<DistributedNotificationCenter> makeDistributedNotificationCenter(SessionBus* bus);

}  // namespace platform
