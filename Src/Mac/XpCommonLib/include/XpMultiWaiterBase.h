#pragma once

#include <vector>

#include "XpErr.h"

class XpComboSyncObject;
class XpSemaphore;

// The common part of a wait on several synchronisation objects at once
// (XpMultiLockOne, XpMultiLockAll). While it waits, the waiter is a
// listener on every object: each state change of an object calls WakeUp,
// which releases the caller's wake-up semaphore once, and the waiter,
// sleeping on that semaphore, tries the objects again. Registering before
// the first try means a change between a failed try and the sleep is kept
// in the semaphore, not lost.
//
// The wake-up semaphore belongs to the caller, must outlive the waiter and
// must serve one waiter at a time; a count of 0 and a small maximum suit
// it. WakeUp runs on the signalling thread with that object's internal lock
// held and takes only the semaphore's lock. Everything else is touched only
// by the thread that made the waiter. Never copied.
class XpMultiWaiterBase {
 public:
  virtual ~XpMultiWaiterBase();

  XpMultiWaiterBase(const XpMultiWaiterBase&) = delete;
  XpMultiWaiterBase& operator=(const XpMultiWaiterBase&) = delete;

  void WakeUp();
  // 0 after success, otherwise the failing wait's result (xperrSyncBusy
  // when the time-out ended it).
  XpErr GetError() const { return m_error; }

 protected:
  explicit XpMultiWaiterBase(XpSemaphore& wakeUp);

  // Why a wait cannot even start: no object, a null object, the wake-up
  // semaphore among the watched objects (each wake-up would wake itself
  // again), or a wake-up semaphore that can never be released.
  XpErr checkArguments(const std::vector<XpComboSyncObject*>& objects) const;
  void addListenerTo(const std::vector<XpComboSyncObject*>& objects);
  void removeListenerFrom(const std::vector<XpComboSyncObject*>& objects);
  // One sleep on the wake-up semaphore; its result becomes the error.
  void sleepUntilWoken(unsigned int timeout);

  XpSemaphore& m_wakeUp;
  XpErr m_error = xperrOk;
  bool m_autoUnlock = false;
};
