#pragma once

#include <cerrno>

#include "XpErr.h"

// Turns the result of a pthread mutex or condition call into an XpErr:
// 0 is success, EPERM "not permitted", EBUSY and ETIMEDOUT alike "busy" (a
// timed-out wait is reported like a busy try), EINVAL "invalid argument",
// anything else a plain synchronisation failure.
inline XpErr xperrFromPthreadErr(int err) {
  switch (err) {
    case 0:
      return xperrOk;
    case EPERM:
      return xperrSyncNotPermitted;
    case EBUSY:
    case ETIMEDOUT:
      return xperrSyncBusy;
    case EINVAL:
      return xperrInvalidArgument;
    default:
      return xperrSyncFailed;
  }
}

// Everything that can be locked. Lock waits until the caller holds the
// object, TryLock takes it only if that needs no waiting (xperrSyncBusy
// otherwise), Unlock gives back one Lock or successful TryLock. Sync
// objects are neither copied nor moved: they stand for one system object.
class XpSyncObject {
 public:
  virtual XpErr Lock() = 0;
  virtual XpErr Unlock() = 0;
  virtual XpErr TryLock() = 0;
  virtual ~XpSyncObject() = default;

  XpSyncObject(const XpSyncObject&) = delete;
  XpSyncObject& operator=(const XpSyncObject&) = delete;

 protected:
  XpSyncObject() = default;
};
