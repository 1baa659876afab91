#include <sched.h>

#include <cerrno>
#include <cstdint>
#include <new>

#include "XpLocalAutoreleasePool.h"
#include "XpThread.h"

namespace {

// What the new thread needs to start; it belongs to the new thread.
struct _XpThreadStart {
  void* (*entry)(void*);
  void* argument;
};

void* BeginThreadProxy(void* startRecord) {
  XpLocalAutoreleasePool pool;
  // The record goes before the entry runs: a thread that leaves through
  // XpThreadEnd never comes back here to free it.
  auto* start = static_cast<_XpThreadStart*>(startRecord);
  void* (*entry)(void*) = start->entry;
  void* argument = start->argument;
  delete start;
  return entry(argument);
}

}  // namespace

XpThread* XpThreadAllocAndBegin(void* (*entry)(void*), void* argument) {
  if (entry == nullptr) return nullptr;
  auto* thread = new (std::nothrow) XpThread;
  if (thread == nullptr) return nullptr;
  auto* start = new (std::nothrow) _XpThreadStart{entry, argument};
  if (start == nullptr) {
    delete thread;
    return nullptr;
  }
  if (pthread_create(&thread->m_thread, nullptr, BeginThreadProxy, start) !=
      0) {
    delete start;
    delete thread;
    return nullptr;
  }
  return thread;
}

int XpThreadJoinAndFree(XpThread* thread) {
  if (thread == nullptr) return static_cast<int>(xperrInvalidArgument);
  if (thread->IsCurrent()) return static_cast<int>(xperrThreadWouldDeadlock);
  void* exitValue = nullptr;
  const int err = pthread_join(thread->m_thread, &exitValue);
  // Two threads joining each other: both objects stay usable, as for a
  // thread joining itself.
  if (err == EDEADLK) return static_cast<int>(xperrThreadWouldDeadlock);
  delete thread;
  // The system would not join (the thread was detached): reporting its
  // never-read exit value as 0 would pass the failure off as success.
  if (err != 0) return static_cast<int>(xperrInvalidArgument);
  return static_cast<int>(reinterpret_cast<std::intptr_t>(exitValue));
}

void XpThreadEnd(int result) {
  pthread_exit(reinterpret_cast<void*>(static_cast<std::intptr_t>(result)));
}

timespec _XpSleepInterval(std::uint32_t milliseconds) {
  timespec interval{};
  interval.tv_sec = static_cast<time_t>(milliseconds / 1000u);
  interval.tv_nsec = static_cast<long>(milliseconds % 1000u) * 1000000L;
  return interval;
}

void XpThreadSleep(std::uint32_t milliseconds) {
  timespec remaining = _XpSleepInterval(milliseconds);
  // Each interrupted wait leaves less to wait for, so this ends.
  while (remaining.tv_sec != 0 || remaining.tv_nsec != 0) {
    timespec request = remaining;
    if (nanosleep(&request, &remaining) == 0 || errno != EINTR) break;
  }
}

void XpThreadYield() { sched_yield(); }

pthread_t XpGetCurrentNativeThreadID() { return pthread_self(); }

XpErr _XpErrFromSchedErr(int err) {
  switch (err) {
    case 0:
      return xperrOk;
    case EINVAL:
    case ENOTSUP:
      return xperrInvalidPriority;
    case ENOSYS:
      return xperrNotImplemented;
    default:
      return xperrInvalidArgument;
  }
}

int XpThread::GetPriority() const {
  int policy = 0;
  sched_param parameters{};
  if (pthread_getschedparam(m_thread, &policy, &parameters) != 0) return 0;
  return parameters.sched_priority;
}

XpErr XpThread::SetPriority(int priority) {
  return changePriority(priority, false);
}

XpErr XpThread::RaisePriority() { return changePriority(1, true); }

XpErr XpThread::LowerPriority() { return changePriority(-1, true); }

XpErr XpThread::changePriority(int value, bool relative) {
  int policy = 0;
  sched_param parameters{};
  int err = pthread_getschedparam(m_thread, &policy, &parameters);
  if (err == 0) {
    parameters.sched_priority =
        relative ? parameters.sched_priority + value : value;
    err = pthread_setschedparam(m_thread, policy, &parameters);
  }
  return _XpErrFromSchedErr(err);
}

bool XpThread::IsCurrent() const {
  return pthread_equal(m_thread, pthread_self()) != 0;
}

bool XpThread::operator==(const XpThread& other) const {
  return pthread_equal(m_thread, other.m_thread) != 0;
}
