#pragma once

#include <pthread.h>

#include "XpSyncObject.h"

class XpComboSyncObject;

// A recursive mutex within the process. The owning thread may lock it again
// without blocking and holds it until it has unlocked as often as it locked.
// Results come from xperrFromPthreadErr: TryLock while another thread holds
// it gives xperrSyncBusy, Unlock by a thread that does not hold it
// xperrSyncNotPermitted. Usable from any thread.
class XpCriticalSection : public XpSyncObject {
 public:
  XpCriticalSection();
  ~XpCriticalSection() override;

  // Inline so that a lock taken directly costs no more than the system
  // mutex call itself.
  XpErr Lock() override { return mapped(pthread_mutex_lock(&m_mutex)); }
  XpErr Unlock() override { return mapped(pthread_mutex_unlock(&m_mutex)); }
  XpErr TryLock() override { return mapped(pthread_mutex_trylock(&m_mutex)); }

  // The underlying mutex, for waiting on a condition variable with it.
  pthread_mutex_t* GetNativeMutex() { return &m_mutex; }

 private:
  friend class XpComboSyncObject;

  static XpErr mapped(int err) {
    return err == 0 ? xperrOk : xperrFromPthreadErr(err);
  }

  pthread_mutex_t m_mutex;
};
