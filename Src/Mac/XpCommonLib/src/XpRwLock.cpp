/*
 * Reader-writer lock whose counters and writer thread id are guarded by the internal m_lock, with
 * a condition used for waiting and waking. Lock and RdLock both go through lockImpl, which waits
 * while isBusy holds and then takes a count. Waiting writers keep new readers out. The writing
 * thread may take the write lock again recursively, but it may not take a read lock. Unlock lowers
 * the count for whichever side the caller holds and wakes waiters.
 */
#include "XpRwLock.h"

#include "XpSingleLock.h"
#include "XpThread.h"

XpRwLock::XpRwLock() = default;

XpRwLock::~XpRwLock() = default;

XpErr XpRwLock::Lock(unsigned int timeout) { return lockImpl(true, timeout); }

XpErr XpRwLock::RdLock(unsigned int timeout) { return lockImpl(false, timeout); }

XpErr XpRwLock::TryRdLock() { return RdLock(0); }

bool XpRwLock::isWriteLockedByThisThread() const {
  // A zeroed pthread_t stands for "no writer", so a cleared id never matches the calling thread.
  return m_writers > 0 && m_writerThread != pthread_t{} &&
         pthread_equal(m_writerThread, XpGetCurrentNativeThreadID()) != 0;
}

void XpRwLock::setWriterThreadId() { m_writerThread = XpGetCurrentNativeThreadID(); }

void XpRwLock::resetWriterThreadId() { m_writerThread = pthread_t{}; }

bool XpRwLock::isBusy(bool write) const {
  // Readers also wait for writers that are only waiting, so a steady flow of readers cannot keep a
  // writer out for ever.
  if (!write) return m_writers > 0 || m_waitingWriters > 0;
  // The thread that already writes is not blocked by itself, which makes the write count
  // recursive.
  return m_readers > 0 || (m_writers > 0 && !isWriteLockedByThisThread());
}

XpErr XpRwLock::lockImpl(bool write, unsigned int timeout) {
  XpSingleLock hold(&m_lock);
  if (hold.GetError() != xperrOk) return hold.GetError();
  // isBusy(false) would stay true while this thread holds the write, so the thread would wait on
  // itself for ever.
  if (!write && isWriteLockedByThisThread()) return xperrThreadWouldDeadlock;

  if (write) ++m_waitingWriters;
  XpErr result = xperrOk;
  while (isBusy(write)) {
    result = waitCondition(timeout);
    if (result != xperrOk) break;
  }
  if (write) --m_waitingWriters;

  if (result != xperrOk) {
    // Readers held back only by this writer's wait may go now; without
    // this they would sleep on until their own time-out or for ever.
    if (write && m_waitingWriters == 0 && m_writers == 0) signalCondition();
    return result;
  }
  if (write) {
    ++m_writers;
    setWriterThreadId();
  } else {
    ++m_readers;
  }
  return xperrOk;
}

XpErr XpRwLock::Unlock() {
  XpSingleLock hold(&m_lock);
  if (hold.GetError() != xperrOk) return xperrOk;
  if (isWriteLockedByThisThread()) {
    if (--m_writers <= 0) {
      m_writers = 0;
      resetWriterThreadId();
    }
  } else if (m_readers > 0) {
    --m_readers;
  }
  // Waiters are woken whenever either count is zero, and each of them re-checks isBusy.
  if (m_readers == 0 || m_writers == 0) signalCondition();
  return xperrOk;
}
