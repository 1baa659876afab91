#pragma once

#include <cstdint>
#include <vector>

#include "XpMultiWaiterBase.h"

class XpComboSyncObject;
class XpSemaphore;

// Waits, in its constructor, until one of the objects is locked: each pass
// tries them in list order without waiting (so the lowest free position
// wins), then sleeps on the wake-up semaphore up to the time-out (whole
// seconds, 0 for a single pass, 0xFFFFFFFF without limit; it applies to
// each sleep, and every wake-up starts a new pass). The two-object form
// waits on first, then second.
//
// Afterwards GetError is 0 and GetLockedIndex the position of the locked
// object, or GetError tells why not (xperrSyncBusy after the time-out;
// xperrInvalidArgument for an empty list, a null object, the wake-up
// semaphore itself among the objects, or a wake-up semaphore with maximum
// 0) and the index is -1. With auto-unlock the destructor unlocks the
// locked object; otherwise the caller does.
class XpMultiLockOne : public XpMultiWaiterBase {
 public:
  XpMultiLockOne(bool autoUnlock, const std::vector<XpComboSyncObject*>& objects, XpSemaphore& wakeUp,
                 unsigned int timeout);
  XpMultiLockOne(bool autoUnlock, XpComboSyncObject* first, XpComboSyncObject* second, XpSemaphore& wakeUp,
                 unsigned int timeout);
  ~XpMultiLockOne() override;

  int GetLockedIndex() const { return m_lockedIndex; }

 private:
  void waitOneImpl(bool autoUnlock, const std::vector<XpComboSyncObject*>& objects, unsigned int timeout);

  std::int32_t m_lockedIndex = -1;
  XpComboSyncObject* m_lockedObject = nullptr;
};
