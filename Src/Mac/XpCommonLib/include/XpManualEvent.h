#pragma once

#include "XpComboSyncObject.h"

// A manual-reset event. Lock waits (whole seconds, 0 tries once,
// 0xFFFFFFFF without limit) until the event is signalled and leaves it
// signalled, so every waiter passes until SetOk(false) resets it. Unlock is
// SetOk(true). Setting it wakes waiting threads and listeners; resetting
// wakes nobody. Usable from any thread.
class XpManualEvent : public XpComboSyncObject {
 public:
  explicit XpManualEvent(bool initialState);
  ~XpManualEvent() override;

  void SetOk(bool state);

  using XpComboSyncObject::Lock;
  XpErr Lock(unsigned int timeout) override;
  XpErr Unlock() override;

 private:
  bool m_state;
};
