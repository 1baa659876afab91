#include <benchmark/benchmark.h>

#include <mutex>

#include "XpCriticalSection.h"

// The critical section against the standard recursive mutex, side by side:
// one lock and unlock without contention, a nested pair by the owner, and
// the same loop on several threads sharing one object.

namespace {

void XpCriticalSection_LockUnlock(benchmark::State& state) {
  XpCriticalSection section;
  for (auto _ : state) {
    section.Lock();
    section.Unlock();
  }
}

void StdRecursiveMutex_LockUnlock(benchmark::State& state) {
  std::recursive_mutex mutex;
  for (auto _ : state) {
    mutex.lock();
    mutex.unlock();
  }
}

void XpCriticalSection_Nested(benchmark::State& state) {
  XpCriticalSection section;
  for (auto _ : state) {
    section.Lock();
    section.Lock();
    section.Unlock();
    section.Unlock();
  }
}

void StdRecursiveMutex_Nested(benchmark::State& state) {
  std::recursive_mutex mutex;
  for (auto _ : state) {
    mutex.lock();
    mutex.lock();
    mutex.unlock();
    mutex.unlock();
  }
}

XpCriticalSection sharedSection;
std::recursive_mutex sharedMutex;

void XpCriticalSection_Shared(benchmark::State& state) {
  for (auto _ : state) {
    sharedSection.Lock();
    sharedSection.Unlock();
  }
}

void StdRecursiveMutex_Shared(benchmark::State& state) {
  for (auto _ : state) {
    sharedMutex.lock();
    sharedMutex.unlock();
  }
}

}  // namespace

BENCHMARK(XpCriticalSection_LockUnlock);
BENCHMARK(StdRecursiveMutex_LockUnlock);
BENCHMARK(XpCriticalSection_Nested);
BENCHMARK(StdRecursiveMutex_Nested);
BENCHMARK(XpCriticalSection_Shared)->Threads(4)->UseRealTime();
BENCHMARK(StdRecursiveMutex_Shared)->Threads(4)->UseRealTime();
