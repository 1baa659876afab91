// Many threads, bounded work: the invariants of the locks, the semaphore's
// maximum and the wake-ups of the multi-object waits. Every wait that could
// only end through a fault has a time-out far beyond the test's length, so
// a fault fails the test instead of hanging it.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "XpMultiLockAll.h"
#include "XpMultiLockOne.h"
#include "XpRwLock.h"
#include "XpRwLockEx.h"
#include "XpSemaphore.h"
#include "XpThread.h"

namespace {

constexpr unsigned int kGenerous = 20;  // seconds; the tests take far less

// Runs body(t) on n threads and joins them all.
template <typename Body>
void onThreads(int n, Body body) {
  std::vector<std::thread> threads;
  for (int t = 0; t < n; ++t) threads.emplace_back(body, t);
  for (auto& thread : threads) thread.join();
}

// What the threads inside a reader/writer lock see of each other.
struct Occupancy {
  std::atomic<int> readers{0};
  std::atomic<int> writers{0};
  std::atomic<int> violations{0};
  std::atomic<int> failures{0};

  void enterRead() {
    readers.fetch_add(1);
    if (writers.load() != 0) violations.fetch_add(1);
  }
  void leaveRead() { readers.fetch_sub(1); }
  // othersReading: read levels the entering writer itself holds.
  void enterWrite(int ownReads) {
    if (writers.fetch_add(1) != 0 || readers.load() != ownReads) violations.fetch_add(1);
  }
  void leaveWrite() { writers.fetch_sub(1); }
  void check(XpErr err) {
    if (err != xperrOk) failures.fetch_add(1);
  }
};

template <typename RwLock>
class XpRwLockStress : public testing::Test {};

using RwLockTypes = testing::Types<XpRwLock, XpRwLockEx>;
TYPED_TEST_SUITE(XpRwLockStress, RwLockTypes);

TYPED_TEST(XpRwLockStress, NeverAWriterTogetherWithReadersOrAnotherWriter) {
  TypeParam lock;
  Occupancy seen;
  constexpr int kThreads = 6;
  constexpr int kRounds = 1500;
  onThreads(kThreads, [&](int t) {
    for (int i = 0; i < kRounds; ++i) {
      if ((i + t) % 8 == 0) {
        seen.check(lock.Lock(kGenerous));
        seen.enterWrite(0);
        if (i % 3 == 0) {  // the owner locks again
          seen.check(lock.TryLock());
          lock.Unlock();
        }
        XpThreadYield();
        seen.leaveWrite();
        lock.Unlock();
      } else {
        seen.check(lock.RdLock(kGenerous));
        seen.enterRead();
        XpThreadYield();
        seen.leaveRead();
        lock.Unlock();
      }
    }
  });
  EXPECT_EQ(seen.violations.load(), 0);
  EXPECT_EQ(seen.failures.load(), 0);
  EXPECT_EQ(lock.TryLock(), xperrOk);
  lock.Unlock();
}

TEST(XpRwLockExStress, UpgradesAndNestedReadsKeepTheInvariant) {
  XpRwLockEx lock;
  Occupancy seen;
  std::atomic<int> upgrades{0};
  std::atomic<int> refusals{0};
  constexpr int kThreads = 6;
  constexpr int kRounds = 1000;
  onThreads(kThreads, [&](int t) {
    for (int i = 0; i < kRounds; ++i) {
      seen.check(lock.RdLock(kGenerous));
      seen.enterRead();
      if ((i + t) % 4 == 0) {  // a nested read, also while a writer waits
        seen.check(lock.RdLock(kGenerous));
        lock.Unlock();
      }
      if ((i + t) % 5 == 0) {
        XpErr err = lock.Lock(kGenerous);
        if (err == xperrOk) {
          seen.enterWrite(1);
          upgrades.fetch_add(1);
          seen.check(lock.RdLock(0));  // a read inside the write
          lock.Unlock();
          seen.leaveWrite();
          lock.Unlock();
        } else if (err == xperrThreadWouldDeadlock) {
          refusals.fetch_add(1);  // another reader is upgrading: leave
        } else {
          seen.check(err);
        }
      }
      XpThreadYield();
      seen.leaveRead();
      lock.Unlock();
    }
  });
  EXPECT_EQ(seen.violations.load(), 0);
  EXPECT_EQ(seen.failures.load(), 0);
  EXPECT_GT(upgrades.load(), 0);
  EXPECT_EQ(lock.TryLock(), xperrOk);
  lock.Unlock();
  RecordProperty("refusals", refusals.load());
}

TEST(XpSemaphoreStress, TheCountNeverPassesTheMaximum) {
  constexpr unsigned int kMaximum = 3;
  XpSemaphore semaphore(kMaximum, kMaximum);
  std::atomic<int> holders{0};
  std::atomic<int> over{0};
  std::atomic<int> failures{0};
  onThreads(8, [&](int) {
    for (int i = 0; i < 1500; ++i) {
      if (semaphore.Lock(kGenerous) != xperrOk) {
        failures.fetch_add(1);
        continue;
      }
      if (holders.fetch_add(1) + 1 > static_cast<int>(kMaximum)) over.fetch_add(1);
      XpThreadYield();
      holders.fetch_sub(1);
      semaphore.Unlock();
    }
  });
  EXPECT_EQ(over.load(), 0);
  EXPECT_EQ(failures.load(), 0);

  // Releases beyond the maximum from many threads at once, with takers in
  // between, leave exactly the maximum behind.
  onThreads(6, [&](int t) {
    for (int i = 0; i < 1000; ++i) {
      semaphore.Unlock();
      if (t % 2 == 0 && i % 3 == 0 && semaphore.TryLock() == xperrOk) semaphore.Unlock();
    }
  });
  unsigned int left = 0;
  while (left <= kMaximum && semaphore.TryLock() == xperrOk) ++left;
  EXPECT_EQ(left, kMaximum);
}

TEST(XpMultiLockOneStress, NoWakeUpIsLost) {
  // Producers release units into three semaphores; consumers take them one
  // at a time through multi-object waits. Supply equals demand, so every
  // wait must succeed; a lost wake-up leaves a consumer asleep until its
  // time-out with units available.
  constexpr int kSources = 3;
  constexpr int kProducers = 3;
  constexpr int kConsumers = 4;
  constexpr int kPerProducer = 400;
  constexpr int kPerConsumer = kProducers * kPerProducer / kConsumers;
  static_assert(kPerConsumer * kConsumers == kProducers * kPerProducer);

  std::vector<std::unique_ptr<XpSemaphore>> sources;
  std::vector<XpComboSyncObject*> objects;
  for (int i = 0; i < kSources; ++i) {
    sources.push_back(std::make_unique<XpSemaphore>(0, XpSemaphore::kNoMaximum));
    objects.push_back(sources.back().get());
  }
  std::atomic<int> failures{0};
  std::atomic<int> taken{0};
  onThreads(kProducers + kConsumers, [&](int t) {
    if (t < kProducers) {
      for (int i = 0; i < kPerProducer; ++i) {
        sources[static_cast<std::size_t>((i + t) % kSources)]->Unlock();
        if (i % 16 == 0) XpThreadYield();
      }
      return;
    }
    XpSemaphore wakeUp(0, 1);
    for (int i = 0; i < kPerConsumer; ++i) {
      XpMultiLockOne wait(false, objects, wakeUp, kGenerous);
      if (wait.GetError() != xperrOk || wait.GetLockedIndex() < 0) {
        failures.fetch_add(1);
        return;
      }
      taken.fetch_add(1);
    }
  });
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(taken.load(), kProducers * kPerProducer);
  for (auto& source : sources) EXPECT_EQ(source->TryLock(), xperrSyncBusy);
}

TEST(XpMultiLockAllStress, WaitersOverTheSameObjectsNeitherDeadlockNorOverlap) {
  // Mutually exclusive objects of three kinds; each thread takes all of
  // them many times. Taking whatever is free would let two waiters each
  // hold a part of the other's set for ever.
  XpSemaphore unit(1, 1);
  XpRwLock rw;
  XpRwLockEx rwEx;
  std::vector<XpComboSyncObject*> objects{&unit, &rw, &rwEx};
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};
  std::atomic<int> failures{0};
  onThreads(5, [&](int) {
    XpSemaphore wakeUp(0, 1);
    for (int i = 0; i < 400; ++i) {
      XpMultiLockAll wait(true, objects, wakeUp, kGenerous);
      if (wait.GetError() != xperrOk) {
        failures.fetch_add(1);
        return;
      }
      if (inside.fetch_add(1) != 0) overlaps.fetch_add(1);
      XpThreadYield();
      inside.fetch_sub(1);
    }
  });
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(overlaps.load(), 0);
}

TEST(XpMultiLockAllStress, PartsOfPairsAreNeverLost) {
  // Each consumer needs one unit of each of two semaphores per round; while
  // it waits for the second it keeps the first. Supply equals demand.
  constexpr int kConsumers = 4;
  constexpr int kRounds = 300;
  XpSemaphore left(0, XpSemaphore::kNoMaximum), right(0, XpSemaphore::kNoMaximum);
  std::atomic<int> failures{0};
  onThreads(kConsumers + 2, [&](int t) {
    if (t >= kConsumers) {
      XpSemaphore& mine = t == kConsumers ? left : right;
      for (int i = 0; i < kConsumers * kRounds; ++i) {
        mine.Unlock();
        if (i % 8 == 0) XpThreadYield();
      }
      return;
    }
    XpSemaphore wakeUp(0, 1);
    for (int i = 0; i < kRounds; ++i) {
      XpMultiLockAll wait(false, &left, &right, wakeUp, kGenerous);
      if (wait.GetError() != xperrOk) {
        failures.fetch_add(1);
        return;
      }
    }
  });
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(left.TryLock(), xperrSyncBusy);
  EXPECT_EQ(right.TryLock(), xperrSyncBusy);
}

}  // namespace
