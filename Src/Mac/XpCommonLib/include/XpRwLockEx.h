#pragma once

#include <cstdint>
#include <vector>

#include "XpComboSyncObject.h"
#include "XpThreadRecord.h"

// A reader/writer lock that tracks read levels per thread and lets a thread
// hold both modes. Lock takes the write lock, RdLock a read lock; both wait
// up to the time-out (whole seconds, 0 tries once, 0xFFFFFFFF without
// limit) and give xperrSyncBusy when it ends first. Unlock gives back one
// of the caller's levels, write levels first; a caller holding nothing
// changes nothing.
//
// - The write owner may lock again, and its RdLock succeeds at once as one
//   more write level.
// - A thread that is the only reader may take the write lock (upgrade); its
//   read levels stay and are released after the write levels.
// - New readers wait while a writer waits. NOTE: a thread that already
//   holds a read level is let through, since the waiting writer may be
//   waiting for exactly that thread to leave.
// - NOTE: when a reader already waits to upgrade, a second reader asking
//   for the write lock gets xperrThreadWouldDeadlock at once (keeping its
//   read levels) instead of both waiting for each other for ever; the first
//   gets the write lock once the second has released its reads.
//
// Usable from any thread; a level is released by the thread that took it.
class XpRwLockEx : public XpComboSyncObject {
 public:
  XpRwLockEx();
  ~XpRwLockEx() override;

  using XpComboSyncObject::Lock;
  XpErr Unlock() override;
  XpErr Lock(unsigned int timeout) override;
  virtual XpErr RdLock(unsigned int timeout);
  virtual XpErr TryRdLock();  // RdLock(0)

 private:
  bool isBusy(bool write, bool* holdsWrite) const;
  XpErr lockImpl(bool write, unsigned int timeout);
  // The caller's reader record, or null.
  XpThreadRecord* findReader();
  const XpThreadRecord* findReader() const;

  std::int32_t m_waitingWriters = 0;
  std::vector<XpThreadRecord> m_readers;
  XpThreadRecord m_writer;
  // Readers inside a write request: at most one can ever succeed.
  std::int32_t m_upgradingReaders = 0;
};
