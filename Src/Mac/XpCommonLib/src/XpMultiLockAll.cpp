/*
 * Acquires all of a list of sync objects together, with a semaphore as the wake-up signal. The
 * waiter registers itself as a listener on each object and repeatedly tries to lock the pending
 * ones without blocking. While any are still held elsewhere, it sleeps on the semaphore, which a
 * listened object can release through WakeUp. It then removes itself from every object. The
 * destructor unlocks everything acquired, but only when autoUnlock is set.
 */
#include "XpMultiLockAll.h"

#include "XpComboSyncObject.h"
#include "XpSemaphore.h"

XpMultiLockAll::XpMultiLockAll(bool autoUnlock, const std::vector<XpComboSyncObject*>& objects, XpSemaphore& wakeUp,
                               unsigned int timeout)
    : XpMultiWaiterBase(wakeUp) {
  waitAllImpl(autoUnlock, objects, timeout);
}

XpMultiLockAll::XpMultiLockAll(bool autoUnlock, XpComboSyncObject* first, XpComboSyncObject* second,
                               XpSemaphore& wakeUp, unsigned int timeout)
    : XpMultiWaiterBase(wakeUp) {
  waitAllImpl(autoUnlock, {first, second}, timeout);
}

XpMultiLockAll::~XpMultiLockAll() {
  if (!m_autoUnlock) return;
  for (XpComboSyncObject* object : m_lockedObjects) object->Unlock();
}

void XpMultiLockAll::waitAllImpl(bool autoUnlock, const std::vector<XpComboSyncObject*>& objects,
                                 unsigned int timeout) {
  m_autoUnlock = autoUnlock;
  m_error = checkArguments(objects);
  if (m_error != xperrOk) return;

  std::vector<XpComboSyncObject*> pending;
  std::vector<int> pendingIndices;
  pending.reserve(objects.size());
  pendingIndices.reserve(objects.size());
  for (std::size_t i = 0; i < objects.size(); ++i) {
    pending.push_back(objects[i]);
    pendingIndices.push_back(static_cast<int>(i));
    objects[i]->AddListener(this);
  }

  while (m_error == xperrOk) {
    // Objects are taken from the back, and those already locked stay locked while the rest are
    // awaited. With {A, B, C} all free, m_lockedIndices becomes 2, 1, 0.
    while (!pending.empty() && pending.back()->Lock(0) == xperrOk) {
      m_lockedIndices.push_back(pendingIndices.back());
      m_lockedObjects.push_back(pending.back());
      pending.pop_back();
      pendingIndices.pop_back();
    }
    if (pending.empty()) break;
    // A timeout or wait error ends the loop through m_error; objects locked so far remain in
    // m_lockedObjects for the destructor.
    sleepUntilWoken(timeout);
  }
  removeListenerFrom(objects);
}
