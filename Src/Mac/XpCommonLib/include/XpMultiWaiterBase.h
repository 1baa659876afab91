#pragma once

// A waiter on several synchronisation objects at once. It registers itself
// as a listener on each object and is woken (WakeUp) whenever one of them
// changes state; WakeUp is called with that object's internal lock held, so
// it must not take the lock of any synchronisation object that listens.
class XpMultiWaiterBase {
 public:
  virtual ~XpMultiWaiterBase() = default;
  virtual void WakeUp() = 0;
};
