#pragma once

#include <pthread.h>

#include <vector>

#include "XpCriticalSection.h"
#include "XpSyncObject.h"

class XpMultiWaiterBase;

// The base of every object that can be waited on with a time-out. Its state
// is guarded by the internal lock (m_lock); a thread that must wait for the
// state to change calls waitCondition with that lock held exactly once, and
// re-tests its own condition afterwards. Whoever changes the state calls
// signalCondition with the lock held: every waiting thread wakes and every
// listener's WakeUp is called, in the order they were added.
//
// Time-outs are whole seconds: 0xFFFFFFFF waits without limit and 0 tries
// once. A timed wait ends at the start of the second time() + timeout, so
// the wait may be shorter than timeout by a fraction of a second, and each
// call of waitCondition starts the full time-out again.
//
// Listeners are not owned; they must be removed before they go away. The
// destructor wakes any waiter; no thread may still be inside the object.
class XpComboSyncObject : public XpSyncObject {
 public:
  static constexpr unsigned int kInfinite = 0xFFFFFFFF;

  XpErr Lock() override;  // Lock(kInfinite)
  XpErr Unlock() override = 0;
  XpErr TryLock() override;  // Lock(0)
  ~XpComboSyncObject() override;
  virtual XpErr Lock(unsigned int timeout) = 0;

  // Add a listener unless it is already there; remove the first entry equal
  // to it, if any.
  void AddListener(XpMultiWaiterBase* waiter);
  void RemoveListener(XpMultiWaiterBase* waiter);

 protected:
  XpComboSyncObject();

  // Both with the internal lock held. waitCondition gives xperrSyncBusy when
  // the time-out ends first; signalCondition returns the result of the
  // broadcast, the listeners are woken in any case.
  XpErr waitCondition(unsigned int timeout);
  XpErr signalCondition();
  void unlockHook();

  XpCriticalSection m_lock;

 private:
  std::vector<XpMultiWaiterBase*> m_listeners;
  pthread_cond_t m_condition;
};
