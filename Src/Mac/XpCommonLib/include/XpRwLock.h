#pragma once

#include <pthread.h>

#include <cstdint>

#include "XpComboSyncObject.h"

// A reader/writer lock that prefers writers. Lock takes the write lock,
// RdLock a read lock; both wait up to the time-out (whole seconds, 0 tries
// once, 0xFFFFFFFF without limit) and give xperrSyncBusy when it ends
// first. Unlock gives back one level: a write level when the caller owns
// the write lock, otherwise one read level.
//
// While a writer waits, new readers wait too, so readers cannot starve it.
// The write owner may lock again (one Unlock per Lock). Read levels are
// counted, not tracked per thread: any thread's Unlock releases one.
//
// There is no re-entry across modes. NOTE: RdLock by the write owner would
// wait for itself, so it fails at once with xperrThreadWouldDeadlock. Lock
// by a thread that holds a read level cannot be recognised (read levels
// have no owner) and waits for itself until its time-out; callers must not
// do this (XpRwLockEx allows both).
//
// Usable from any thread; the object must outlive every thread inside it.
class XpRwLock : public XpComboSyncObject {
 public:
  XpRwLock();
  ~XpRwLock() override;

  using XpComboSyncObject::Lock;
  XpErr Unlock() override;
  XpErr Lock(unsigned int timeout) override;
  virtual XpErr RdLock(unsigned int timeout);
  virtual XpErr TryRdLock();  // RdLock(0)

 private:
  bool isBusy(bool write) const;
  bool isWriteLockedByThisThread() const;
  void setWriterThreadId();
  void resetWriterThreadId();
  XpErr lockImpl(bool write, unsigned int timeout);

  std::int32_t m_readers = 0;
  std::int32_t m_writers = 0;
  std::int32_t m_waitingWriters = 0;
  pthread_t m_writerThread{};
};
