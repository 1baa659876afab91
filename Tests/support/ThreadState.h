#pragma once

#include <sys/types.h>

#include <chrono>

// What the kernel says of one thread of this process, so that a test can
// tell that a thread waits (it sleeps in the kernel, inside the call under
// test) instead of guessing from how long it has not answered.

// The calling thread's id, as the kernel knows it.
pid_t currentThreadId();
// Whether thread `tid` of this process sleeps in the kernel now.
bool sleepsInKernel(pid_t tid);
// How often thread `tid` has gone to sleep so far (its voluntary context
// switches); -1 when it is gone.
long timesSlept(pid_t tid);
// Polls until thread `tid` sleeps in the kernel having gone to sleep more
// than `after` times, at most `limit`; whether it did.
bool awaitAsleep(pid_t tid, long after = -1, std::chrono::milliseconds limit = std::chrono::seconds(10));
