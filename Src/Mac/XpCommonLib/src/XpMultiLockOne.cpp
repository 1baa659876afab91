/*
 * Waits until any one of a list of sync objects can be locked and keeps that one. It listens on
 * all the objects, scans them with zero-timeout locks, and sleeps on the shared wake-up semaphore
 * between scans. It records which object and index it won, or leaves them null and -1 with m_error
 * set. The destructor unlocks the winner when autoUnlock is set.
 */
#include "XpMultiLockOne.h"

#include "XpComboSyncObject.h"
#include "XpSemaphore.h"

XpMultiLockOne::XpMultiLockOne(bool autoUnlock, const std::vector<XpComboSyncObject*>& objects, XpSemaphore& wakeUp,
                               unsigned int timeout)
    : XpMultiWaiterBase(wakeUp) {
  waitOneImpl(autoUnlock, objects, timeout);
}

XpMultiLockOne::XpMultiLockOne(bool autoUnlock, XpComboSyncObject* first, XpComboSyncObject* second,
                               XpSemaphore& wakeUp, unsigned int timeout)
    : XpMultiWaiterBase(wakeUp) {
  waitOneImpl(autoUnlock, {first, second}, timeout);
}

XpMultiLockOne::~XpMultiLockOne() {
  if (m_autoUnlock && m_lockedObject != nullptr) m_lockedObject->Unlock();
}

void XpMultiLockOne::waitOneImpl(bool autoUnlock, const std::vector<XpComboSyncObject*>& objects,
                                 unsigned int timeout) {
  m_autoUnlock = autoUnlock;
  m_lockedObject = nullptr;
  m_lockedIndex = -1;
  // An empty list would otherwise sleep for ever with no one to wake it.
  m_error = objects.empty() ? xperrInvalidArgument : checkArguments(objects);
  if (m_error != xperrOk) return;

  addListenerTo(objects);
  while (m_error == xperrOk) {
    // Each round scans from the start of the list, so when several objects are free the earliest
    // one wins.
    for (std::size_t i = 0; i < objects.size(); ++i) {
      if (objects[i]->Lock(0) == xperrOk) {
        m_lockedObject = objects[i];
        m_lockedIndex = static_cast<std::int32_t>(i);
        break;
      }
    }
    if (m_lockedObject != nullptr) break;
    // When the wait times out, m_error holds the semaphore's result and the loop ends with no
    // object locked.
    sleepUntilWoken(timeout);
  }
  removeListenerFrom(objects);
}
