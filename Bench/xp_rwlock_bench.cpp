#include <benchmark/benchmark.h>

#include <atomic>
#include <mutex>
#include <semaphore>
#include <shared_mutex>
#include <thread>

#include "XpRwLock.h"
#include "XpSemaphore.h"

// Side by side with the standard counterparts:
// - read-mostly use of one reader/writer lock by two threads (one write in
//   every 32 operations), XpRwLock against std::shared_mutex;
// - a ping-pong between two threads through two semaphores of one unit,
//   XpSemaphore against std::counting_semaphore<1>; one iteration is a round
//   trip (two hand-overs).

namespace {

constexpr int kWriteEvery = 32;

XpRwLock xpRwLock;
std::shared_mutex stdSharedMutex;
long long guardedValue = 0;  // guarded by whichever lock the benchmark uses

void XpRwLock_ReadMostly(benchmark::State& state) {
  long long seen = 0;
  int op = 0;
  for (auto _ : state) {
    if (++op % kWriteEvery == 0) {
      xpRwLock.Lock();
      ++guardedValue;
      xpRwLock.Unlock();
    } else {
      xpRwLock.RdLock(0xFFFFFFFF);
      seen += guardedValue;
      xpRwLock.Unlock();
    }
  }
  benchmark::DoNotOptimize(seen);
}

void StdSharedMutex_ReadMostly(benchmark::State& state) {
  long long seen = 0;
  int op = 0;
  for (auto _ : state) {
    if (++op % kWriteEvery == 0) {
      std::unique_lock<std::shared_mutex> hold(stdSharedMutex);
      ++guardedValue;
    } else {
      std::shared_lock<std::shared_mutex> hold(stdSharedMutex);
      seen += guardedValue;
    }
  }
  benchmark::DoNotOptimize(seen);
}

// The partner thread answers every ping with a pong until told to stop;
// the stop request travels as one more ping.
template <typename Semaphore, typename Take, typename Give>
void pingPong(benchmark::State& state, Semaphore& ping, Semaphore& pong, Take take, Give give) {
  std::atomic<bool> stop{false};
  std::thread partner([&] {
    for (;;) {
      take(ping);
      if (stop.load(std::memory_order_acquire)) return;
      give(pong);
    }
  });
  for (auto _ : state) {
    give(ping);
    take(pong);
  }
  stop.store(true, std::memory_order_release);
  give(ping);
  partner.join();
}

void XpSemaphore_PingPong(benchmark::State& state) {
  XpSemaphore ping(0, 1), pong(0, 1);
  pingPong(state, ping, pong, [](XpSemaphore& s) { s.Lock(); }, [](XpSemaphore& s) { s.Unlock(); });
}

void StdCountingSemaphore_PingPong(benchmark::State& state) {
  std::counting_semaphore<1> ping(0), pong(0);
  pingPong(state, ping, pong, [](std::counting_semaphore<1>& s) { s.acquire(); },
           [](std::counting_semaphore<1>& s) { s.release(); });
}

}  // namespace

BENCHMARK(XpRwLock_ReadMostly)->Threads(2)->UseRealTime();
BENCHMARK(StdSharedMutex_ReadMostly)->Threads(2)->UseRealTime();
BENCHMARK(XpSemaphore_PingPong)->UseRealTime();
BENCHMARK(StdCountingSemaphore_PingPong)->UseRealTime();
