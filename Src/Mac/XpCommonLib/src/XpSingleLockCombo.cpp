// Kept apart from XpSingleLock.cpp because it needs the full
// XpComboSyncObject, which builds on the single lock itself.
#if __has_include("XpComboSyncObject.h")
#include "XpComboSyncObject.h"
#include "XpSingleLock.h"

XpSingleLock::XpSingleLock(XpComboSyncObject* target, unsigned int timeout)
    : m_target(target), m_error(xperrOk) {
  if (target != nullptr) m_error = target->Lock(timeout);
}
#endif
