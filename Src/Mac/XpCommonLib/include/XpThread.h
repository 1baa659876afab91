#pragma once

#include <pthread.h>

#include <cstdint>
#include <ctime>

#include "XpErr.h"

class XpThread;

// Starts a joinable thread running entry(argument) inside its own
// autorelease scope. Returns the thread's object, or null (with nothing left
// behind) when the system refuses the thread or memory runs out. The object
// must be given back through XpThreadJoinAndFree.
XpThread* XpThreadAllocAndBegin(void* (*entry)(void*), void* argument);

// Waits for the thread to end, deletes its object and returns the thread's
// exit value (what entry returned or what it passed to XpThreadEnd). Errors
// share that value space: null gives xperrInvalidArgument; a thread joining
// itself gets xperrThreadWouldDeadlock and the object stays valid, as it does
// when the system detects two threads joining each other; a thread the
// system cannot join (detached meanwhile) gives xperrInvalidArgument and the
// object is deleted.
int XpThreadJoinAndFree(XpThread* thread);

// Ends the calling thread with result as its exit value.
[[noreturn]] void XpThreadEnd(int result);

// Suspends the caller for the given number of milliseconds, the whole time
// even when signals interrupt the wait. 0 returns at once.
void XpThreadSleep(std::uint32_t milliseconds);

// Gives up the processor to other ready threads.
void XpThreadYield();

// The calling thread's native handle.
pthread_t XpGetCurrentNativeThreadID();

// A started thread, created only by XpThreadAllocAndBegin and deleted only by
// XpThreadJoinAndFree; deleting it neither joins nor detaches. Priorities
// are the scheduling priorities of the thread's current policy; the system
// decides which values it accepts (no clamping here). A rejected value gives
// xperrInvalidPriority, a missing scheduling facility xperrNotImplemented,
// any other refusal (a thread that is gone, no permission)
// xperrInvalidArgument; the priority is then unchanged.
class XpThread {
 public:
  // The thread's current priority; 0 when it cannot be read.
  int GetPriority() const;
  XpErr SetPriority(int priority);
  XpErr RaisePriority();
  XpErr LowerPriority();

  bool IsCurrent() const;
  bool operator==(const XpThread& other) const;

  XpThread(const XpThread&) = delete;
  XpThread& operator=(const XpThread&) = delete;

 protected:
  XpThread() = default;
  virtual ~XpThread() = default;

 private:
  friend XpThread* XpThreadAllocAndBegin(void* (*)(void*), void*);
  friend int XpThreadJoinAndFree(XpThread*);

  XpErr changePriority(int value, bool relative);

  pthread_t m_thread{};
};

// Resets the floating-point rounding control for a scope; nothing needs
// resetting on this platform.
class XpTempFpuRcReset {
 public:
  XpTempFpuRcReset() {}
  ~XpTempFpuRcReset() {}
  XpTempFpuRcReset(const XpTempFpuRcReset&) = delete;
  XpTempFpuRcReset& operator=(const XpTempFpuRcReset&) = delete;
};

// Internal helpers, exposed for the tests.

// The interval XpThreadSleep waits for; whole seconds and the remaining
// nanoseconds, so that no count overflows even for the largest value.
timespec _XpSleepInterval(std::uint32_t milliseconds);

// Maps the result of a scheduling call to the XpErr of the priority
// operations.
XpErr _XpErrFromSchedErr(int err);
