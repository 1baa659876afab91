/*
 * Holds what both multi-object waiters share: the wake-up semaphore, argument checks, listener
 * registration and the sleep step. WakeUp releases the semaphore, so a waiter sleeping in
 * sleepUntilWoken returns and tries its locks again.
 */
#include "XpMultiWaiterBase.h"

#include "XpComboSyncObject.h"
#include "XpSemaphore.h"

XpMultiWaiterBase::XpMultiWaiterBase(XpSemaphore& wakeUp) : m_wakeUp(wakeUp) {}

XpMultiWaiterBase::~XpMultiWaiterBase() = default;

void XpMultiWaiterBase::WakeUp() { m_wakeUp.Unlock(); }

XpErr XpMultiWaiterBase::checkArguments(const std::vector<XpComboSyncObject*>& objects) const {
  // The wake-up semaphore is refused if its maximum is zero, and so is any list entry that is null
  // or is the semaphore itself.
  if (m_wakeUp.m_maximum == 0) return xperrInvalidArgument;
  for (XpComboSyncObject* object : objects) {
    if (object == nullptr || object == &m_wakeUp) return xperrInvalidArgument;
  }
  return xperrOk;
}

void XpMultiWaiterBase::addListenerTo(const std::vector<XpComboSyncObject*>& objects) {
  for (XpComboSyncObject* object : objects) object->AddListener(this);
}

void XpMultiWaiterBase::removeListenerFrom(const std::vector<XpComboSyncObject*>& objects) {
  for (XpComboSyncObject* object : objects) object->RemoveListener(this);
}

// The wait's result becomes m_error, which ends the callers' wait loops on any error.
void XpMultiWaiterBase::sleepUntilWoken(unsigned int timeout) { m_error = m_wakeUp.Lock(timeout); }
