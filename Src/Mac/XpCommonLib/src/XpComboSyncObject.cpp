#include "XpComboSyncObject.h"

#include <algorithm>
#include <ctime>

#include "XpMultiWaiterBase.h"
#include "XpSingleLock.h"

XpComboSyncObject::XpComboSyncObject() { pthread_cond_init(&m_condition, nullptr); }

XpComboSyncObject::~XpComboSyncObject() {
  pthread_cond_broadcast(&m_condition);
  pthread_cond_destroy(&m_condition);
  m_listeners.clear();
}

XpErr XpComboSyncObject::Lock() { return Lock(kInfinite); }

XpErr XpComboSyncObject::TryLock() { return Lock(0); }

void XpComboSyncObject::AddListener(XpMultiWaiterBase* waiter) {
  XpSingleLock hold(&m_lock);
  if (std::find(m_listeners.begin(), m_listeners.end(), waiter) == m_listeners.end()) {
    m_listeners.push_back(waiter);
  }
}

void XpComboSyncObject::RemoveListener(XpMultiWaiterBase* waiter) {
  XpSingleLock hold(&m_lock);
  auto found = std::find(m_listeners.begin(), m_listeners.end(), waiter);
  if (found != m_listeners.end()) m_listeners.erase(found);
}

XpErr XpComboSyncObject::waitCondition(unsigned int timeout) {
  if (timeout == kInfinite) {
    return xperrFromPthreadErr(pthread_cond_wait(&m_condition, m_lock.GetNativeMutex()));
  }
  // Whole seconds on the calendar clock, the clock the condition uses: a
  // try (0) names the second already begun and returns at once.
  timespec deadline{};
  deadline.tv_sec = std::time(nullptr) + static_cast<time_t>(timeout);
  deadline.tv_nsec = 0;
  return xperrFromPthreadErr(pthread_cond_timedwait(&m_condition, m_lock.GetNativeMutex(), &deadline));
}

XpErr XpComboSyncObject::signalCondition() {
  XpErr result = xperrFromPthreadErr(pthread_cond_broadcast(&m_condition));
  unlockHook();
  return result;
}

void XpComboSyncObject::unlockHook() {
  // By index: a listener's wake-up must not invalidate the walk, even if it
  // re-enters this (recursive) lock and changes the list.
  for (std::size_t i = 0; i < m_listeners.size(); ++i) m_listeners[i]->WakeUp();
}
