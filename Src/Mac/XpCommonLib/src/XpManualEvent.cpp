/*
 * Implements an event that stays signalled until SetOk(false): Lock waits on a condition under
 * m_lock until m_state is true and never clears it, so every waiter passes, and Unlock sets it and
 * wakes them.
 */
#include "XpManualEvent.h"

#include "XpSingleLock.h"

XpManualEvent::XpManualEvent(bool initialState) : m_state(initialState) {}

XpManualEvent::~XpManualEvent() = default;

void XpManualEvent::SetOk(bool state) {
  XpSingleLock hold(&m_lock);
  if (hold.GetError() != xperrOk) return;
  m_state = state;
  if (state) signalCondition();
}

XpErr XpManualEvent::Lock(unsigned int timeout) {
  XpSingleLock hold(&m_lock);
  if (hold.GetError() != xperrOk) return hold.GetError();
  // The state is tested again after every wake, so a wake that finds it still false keeps waiting
  // until the timeout returns an error.
  while (!m_state) {
    XpErr waited = waitCondition(timeout);
    if (waited != xperrOk) return waited;
  }
  return xperrOk;
}

XpErr XpManualEvent::Unlock() {
  SetOk(true);
  return xperrOk;
}
