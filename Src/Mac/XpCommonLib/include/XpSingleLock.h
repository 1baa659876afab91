#pragma once

#include "XpSyncObject.h"

class XpComboSyncObject;

// Holds a lock for the enclosing scope. The constructor locks the target
// (with the given time-out in seconds for the second form) and keeps the
// result for GetError; the destructor unlocks only what was actually
// locked. A null target is allowed: nothing is locked and GetError is 0.
// A stack object of the thread that made it; never copied.
class XpSingleLock {
 public:
  explicit XpSingleLock(XpSyncObject* target);
  XpSingleLock(XpComboSyncObject* target, unsigned int timeout);
  virtual ~XpSingleLock();

  XpSingleLock(const XpSingleLock&) = delete;
  XpSingleLock& operator=(const XpSingleLock&) = delete;

  XpErr GetError() const { return m_error; }

 private:
  XpSyncObject* m_target;
  XpErr m_error;
};
