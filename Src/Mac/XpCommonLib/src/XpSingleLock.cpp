#include "XpSingleLock.h"

// The constructor taking an XpComboSyncObject lives in
// XpSingleLockCombo.cpp, next to that class.

XpSingleLock::XpSingleLock(XpSyncObject* target)
    : m_target(target), m_error(xperrOk) {
  if (m_target != nullptr) m_error = m_target->Lock();
}

XpSingleLock::~XpSingleLock() {
  // A failed lock holds nothing, so there is nothing to give back.
  if (m_target != nullptr && m_error == xperrOk) m_target->Unlock();
}
