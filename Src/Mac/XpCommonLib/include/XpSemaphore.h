#pragma once

#include <cstdint>

#include "XpComboSyncObject.h"

// A counting semaphore within the process. Lock takes one unit, waiting up
// to the time-out (whole seconds, 0 tries once, 0xFFFFFFFF waits without
// limit) while none is left; Unlock gives one back. The count never passes
// the maximum: a release at the maximum is dropped and still returns 0. A
// maximum of 0xFFFFFFFF means no maximum at all (the count is 64-bit and
// may pass it). An initial count above the maximum starts at the maximum.
//
// Every release that raises the count wakes the waiting threads and the
// listeners (multi-object waiters), so a semaphore also serves as the
// wake-up of an XpMultiLockOne / XpMultiLockAll. Usable from any thread;
// any thread may release, not only one that took a unit.
class XpSemaphore : public XpComboSyncObject {
 public:
  static constexpr unsigned int kNoMaximum = 0xFFFFFFFF;

  XpSemaphore(unsigned int initialCount, unsigned int maximum);
  ~XpSemaphore() override;

  using XpComboSyncObject::Lock;
  XpErr Lock(unsigned int timeout) override;
  XpErr Unlock() override;

 private:
  friend class XpMultiWaiterBase;  // refuses a semaphore that can never be released

  std::uint64_t m_count;
  std::uint32_t m_maximum;
};
