#include "XpSemaphore.h"

#include "XpSingleLock.h"

XpSemaphore::XpSemaphore(unsigned int initialCount, unsigned int maximum)
    : m_count(maximum == kNoMaximum || initialCount <= maximum ? initialCount : maximum),
      m_maximum(maximum) {}

XpSemaphore::~XpSemaphore() = default;

XpErr XpSemaphore::Lock(unsigned int timeout) {
  XpSingleLock hold(&m_lock);
  if (hold.GetError() != xperrOk) return hold.GetError();
  while (m_count == 0) {
    XpErr waited = waitCondition(timeout);
    if (waited != xperrOk) return waited;
  }
  --m_count;
  return xperrOk;
}

XpErr XpSemaphore::Unlock() {
  XpSingleLock hold(&m_lock);
  if (hold.GetError() != xperrOk) return xperrOk;
  // NOTE: a dropped release frees nobody, so it wakes nobody either; this
  // also ends a chain of wake-ups between waiters that watch each other's
  // wake-up semaphores once the counts are full.
  if (m_maximum != kNoMaximum && m_count >= m_maximum) return xperrOk;
  ++m_count;
  signalCondition();
  return xperrOk;
}
