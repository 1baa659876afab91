#pragma once

#include <vector>

#include "XpMultiWaiterBase.h"

class XpComboSyncObject;
class XpSemaphore;

// Waits, in its constructor, until all of the objects are locked. Each pass
// walks the objects still pending from the last position to the first,
// taking each without waiting, and sleeps on the wake-up semaphore up to the
// time-out (whole seconds, 0 for a single pass, 0xFFFFFFFF without limit;
// it applies to each sleep) when some are left. Objects taken stay taken
// while the rest are awaited.
//
// NOTE: a pass stops at the first object it cannot take, so objects are
// always taken in the same order (last position first). Two waiters over
// the same list (or lists sharing objects in the same relative order)
// therefore never hold pieces of each other's set; taking every free object
// at once would let them deadlock.
//
// Afterwards GetLockedIndice lists the positions taken, in order of
// acquisition; after a failed wait (xperrSyncBusy when the time-out ended
// it) the objects taken so far stay locked and listed. A null object or
// the wake-up semaphore among the objects, or a wake-up semaphore with
// maximum 0, give xperrInvalidArgument with nothing taken. With auto-unlock
// the destructor unlocks whatever was taken, in order of acquisition, also
// after a failed wait; otherwise the caller does.
class XpMultiLockAll : public XpMultiWaiterBase {
 public:
  XpMultiLockAll(bool autoUnlock, const std::vector<XpComboSyncObject*>& objects, XpSemaphore& wakeUp,
                 unsigned int timeout);
  XpMultiLockAll(bool autoUnlock, XpComboSyncObject* first, XpComboSyncObject* second, XpSemaphore& wakeUp,
                 unsigned int timeout);
  ~XpMultiLockAll() override;

  const std::vector<int>& GetLockedIndice() const { return m_lockedIndices; }

 private:
  void waitAllImpl(bool autoUnlock, const std::vector<XpComboSyncObject*>& objects, unsigned int timeout);

  std::vector<int> m_lockedIndices;
  std::vector<XpComboSyncObject*> m_lockedObjects;
};
