/*
 * Reader-writer lock that keeps one record per reading thread, each with its own count, and one
 * writer record. Both sides nest per thread, and a thread that is the only reader may upgrade to
 * writing. lockImpl waits under m_lock until isBusy clears, then increments the writer count or
 * the caller's reader record, creating the record if needed. Unlock first undoes the caller's
 * writer count if it holds the write, and otherwise its reader count. It then signals waiters.
 */
#include "XpRwLockEx.h"

#include "XpSingleLock.h"
#include "XpThread.h"

XpRwLockEx::XpRwLockEx() = default;

XpRwLockEx::~XpRwLockEx() = default;

XpErr XpRwLockEx::Lock(unsigned int timeout) { return lockImpl(true, timeout); }

XpErr XpRwLockEx::RdLock(unsigned int timeout) { return lockImpl(false, timeout); }

XpErr XpRwLockEx::TryRdLock() { return RdLock(0); }

XpThreadRecord* XpRwLockEx::findReader() {
  const pthread_t self = XpGetCurrentNativeThreadID();
  for (XpThreadRecord& record : m_readers) {
    if (record.isSameThread(self)) return &record;
  }
  return nullptr;
}

const XpThreadRecord* XpRwLockEx::findReader() const {
  // The const_cast is only for the search; the non-const findReader changes nothing.
  return const_cast<XpRwLockEx*>(this)->findReader();
}

bool XpRwLockEx::isBusy(bool write, bool* holdsWrite) const {
  const pthread_t self = XpGetCurrentNativeThreadID();
  if (m_writer.m_count > 0) {
    if (!m_writer.isSameThread(self)) return true;
    *holdsWrite = true;
    return false;
  }
  // Waiting writers hold back only threads that do not read yet. A thread that already reads may
  // nest, so it does not deadlock against a writer that is waiting for its read to end.
  if (!write) return m_waitingWriters > 0 && findReader() == nullptr;
  // A write waits while any other thread reads. For example, readers {self} is not busy, which
  // allows an upgrade, while {self, other} is busy.
  return m_readers.size() >= 2 || (m_readers.size() == 1 && !m_readers.front().isSameThread(self));
}

XpErr XpRwLockEx::lockImpl(bool write, unsigned int timeout) {
  XpSingleLock hold(&m_lock);
  if (hold.GetError() != xperrOk) return hold.GetError();

  bool holdsWrite = false;
  const bool upgrading = write && findReader() != nullptr;
  // Two readers that both upgrade would each wait for the other's read to end, so the second one
  // is refused at once.
  if (upgrading && m_upgradingReaders > 0) return xperrThreadWouldDeadlock;

  if (write) ++m_waitingWriters;
  if (upgrading) ++m_upgradingReaders;
  XpErr result = xperrOk;
  while (isBusy(write, &holdsWrite)) {
    result = waitCondition(timeout);
    if (result != xperrOk) break;
  }
  if (upgrading) --m_upgradingReaders;
  if (write) --m_waitingWriters;

  if (result != xperrOk) {
    // Readers held back only by this writer's wait may go now.
    if (write && m_waitingWriters == 0 && m_writer.m_count == 0) signalCondition();
    return result;
  }
  // A read granted to the writing thread goes onto the writer count. Unlock checks the writer
  // first, so it undoes that count.
  if (write || holdsWrite) {
    ++m_writer.m_count;
    m_writer.setThreadId(XpGetCurrentNativeThreadID());
  } else if (XpThreadRecord* mine = findReader()) {
    ++mine->m_count;
  } else {
    XpThreadRecord record;
    record.setThreadId(XpGetCurrentNativeThreadID());
    record.m_count = 1;
    m_readers.push_back(record);
  }
  return xperrOk;
}

XpErr XpRwLockEx::Unlock() {
  XpSingleLock hold(&m_lock);
  if (hold.GetError() != xperrOk) return xperrOk;
  const pthread_t self = XpGetCurrentNativeThreadID();
  if (m_writer.m_count > 0 && m_writer.isSameThread(self)) {
    if (--m_writer.m_count <= 0) {
      m_writer.m_count = 0;
      m_writer.clearThreadId();
    }
  } else {
    for (auto it = m_readers.begin(); it != m_readers.end(); ++it) {
      if (!it->isSameThread(self)) continue;
      // The loop breaks right after erase, because erase invalidates the iterator.
      if (--it->m_count <= 0) m_readers.erase(it);
      break;
    }
  }
  if (m_readers.empty() || m_writer.m_count == 0) signalCondition();
  return xperrOk;
}
