#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "ThreadState.h"
#include "XpComboSyncObject.h"
#include "XpMultiWaiterBase.h"
#include "XpSemaphore.h"
#include "XpSingleLock.h"
#include "XpThreadRecord.h"

namespace {

using namespace std::chrono_literals;

constexpr auto kLimit = 10s;  // far beyond any wait these tests cause

// A gate: Lock waits until it is open, Unlock opens it. Poke signals
// without opening, as a state change that frees nobody would.
class Gate : public XpComboSyncObject {
 public:
  using XpComboSyncObject::Lock;

  XpErr Lock(unsigned int timeout) override {
    lastTimeout = timeout;
    XpSingleLock hold(&m_lock);
    while (!open_) {
      XpErr waited = waitCondition(timeout);
      if (waited != xperrOk) return waited;
    }
    return xperrOk;
  }
  XpErr Unlock() override {
    XpSingleLock hold(&m_lock);
    open_ = true;
    return signalCondition();
  }
  XpErr Poke() {
    XpSingleLock hold(&m_lock);
    return signalCondition();
  }
  // Whether a thread other than the caller finds the internal lock taken.
  bool internalLockTakenElsewhere() {
    XpErr result = xperrOk;
    std::thread probe([&] {
      result = m_lock.TryLock();
      if (result == xperrOk) m_lock.Unlock();
    });
    probe.join();
    return result == xperrSyncBusy;
  }

  std::atomic<unsigned int> lastTimeout{12345};

 private:
  bool open_ = false;
};

// Runs call on its own thread and waits at most kLimit for it. A call
// still blocked then is a failure; its thread is left behind with the
// shared objects it uses, so that nothing it touches is destroyed.
template <typename Call>
std::optional<XpErr> runBounded(Call call) {
  auto result = std::make_shared<std::promise<XpErr>>();
  std::future<XpErr> done = result->get_future();
  std::thread worker([result, call]() mutable { result->set_value(call()); });
  if (done.wait_for(kLimit) != std::future_status::ready) {
    worker.detach();
    return std::nullopt;
  }
  worker.join();
  return done.get();
}

TEST(XpComboSyncObject, LockAndTryLockUseTheTimeoutForm) {
  Gate gate;
  ASSERT_EQ(gate.Unlock(), xperrOk);
  struct Case {
    XpErr (*call)(Gate&);
    unsigned int timeout;
  };
  const Case cases[] = {
      {[](Gate& g) { return g.Lock(); }, 0xFFFFFFFFu},
      {[](Gate& g) { return g.TryLock(); }, 0u},
      {[](Gate& g) { return static_cast<XpSyncObject&>(g).Lock(); }, 0xFFFFFFFFu},
      {[](Gate& g) { return static_cast<XpSyncObject&>(g).TryLock(); }, 0u},
  };
  for (const Case& c : cases) {
    gate.lastTimeout = 12345;
    EXPECT_EQ(c.call(gate), xperrOk);
    EXPECT_EQ(gate.lastTimeout.load(), c.timeout);
  }
}

TEST(XpComboSyncObject, TryAndTimedWaitOnAClosedGateReportBusy) {
  auto gate = std::make_shared<Gate>();
  for (unsigned int timeout : {0u, 1u}) {
    std::optional<XpErr> result = runBounded([gate, timeout] { return gate->Lock(timeout); });
    ASSERT_TRUE(result.has_value()) << "timeout " << timeout;
    EXPECT_EQ(*result, xperrSyncBusy) << "timeout " << timeout;
  }
  ASSERT_EQ(gate->Unlock(), xperrOk);
  EXPECT_EQ(gate->TryLock(), xperrOk);
}

TEST(XpComboSyncObject, SignalWakesEveryWaiterWhichRetestsItsCondition) {
  auto gate = std::make_shared<Gate>();
  std::vector<std::shared_ptr<std::promise<XpErr>>> results;
  std::vector<std::future<XpErr>> done;
  std::vector<std::thread> waiters;
  auto tids = std::make_shared<std::vector<std::atomic<pid_t>>>(3);
  for (int i = 0; i < 3; ++i) {
    results.push_back(std::make_shared<std::promise<XpErr>>());
    done.push_back(results.back()->get_future());
    waiters.emplace_back([gate, tids, i, result = results.back(), timeout = i == 0 ? 60u : 0xFFFFFFFFu] {
      (*tids)[i] = currentThreadId();
      result->set_value(gate->Lock(timeout));
    });
  }
  // Every waiter asleep in its wait (the internal lock free, so none sleeps
  // on that)...
  for (auto& tid : *tids) {
    while (tid.load() == 0) std::this_thread::yield();
    ASSERT_TRUE(awaitAsleep(tid.load()));
  }
  ASSERT_FALSE(gate->internalLockTakenElsewhere());
  std::vector<long> slept;
  for (auto& tid : *tids) {
    ASSERT_TRUE(awaitAsleep(tid.load()));
    slept.push_back(timesSlept(tid.load()));
  }
  // ...a signal that frees nobody wakes each, and each goes back to waiting.
  ASSERT_EQ(gate->Poke(), xperrOk);
  for (std::size_t i = 0; i < slept.size(); ++i) {
    EXPECT_TRUE(awaitAsleep((*tids)[i].load(), slept[i])) << "waiter " << i << " was not woken";
    EXPECT_EQ(done[i].wait_for(0ms), std::future_status::timeout) << "waiter " << i << " left its wait";
  }

  ASSERT_EQ(gate->Unlock(), xperrOk);
  bool allDone = true;
  for (auto& d : done) {
    if (d.wait_for(kLimit) != std::future_status::ready) {
      allDone = false;
      continue;
    }
    EXPECT_EQ(d.get(), xperrOk);
  }
  for (auto& w : waiters) allDone ? w.join() : w.detach();
  EXPECT_TRUE(allDone) << "a waiter was not woken";
}

// A listener is woken through its wake-up semaphore; this one notes which
// listener it belongs to, so that the order of the wake-ups shows.
class LoggingSemaphore : public XpSemaphore {
 public:
  LoggingSemaphore(std::vector<const void*>& log, std::mutex& logLock) : XpSemaphore(0, 1), log_(log), logLock_(logLock) {}
  XpErr Unlock() override {
    {
      std::lock_guard<std::mutex> hold(logLock_);
      log_.push_back(owner);
    }
    return XpSemaphore::Unlock();
  }
  const void* owner = nullptr;

 private:
  std::vector<const void*>& log_;
  std::mutex& logLock_;
};

class Listener : public XpMultiWaiterBase {
 public:
  explicit Listener(XpSemaphore& wakeUp) : XpMultiWaiterBase(wakeUp) {}
};

// A listener with its own logging wake-up semaphore.
struct CountingListener {
  CountingListener(std::vector<const void*>& log, std::mutex& logLock) : semaphore(log, logLock), listener(semaphore) {
    semaphore.owner = this;
  }
  LoggingSemaphore semaphore;
  Listener listener;
};

TEST(XpComboSyncObject, ListenersAreWokenOnceEachInOrder) {
  Gate gate;
  std::vector<const void*> log;
  std::mutex logLock;
  CountingListener a(log, logLock), b(log, logLock), c(log, logLock);
  gate.AddListener(&a.listener);
  gate.AddListener(&b.listener);
  gate.AddListener(&a.listener);  // already there
  gate.AddListener(&c.listener);

  struct Step {
    CountingListener* remove;
    std::vector<const void*> woken;
  };
  const Step steps[] = {
      {nullptr, {&a, &b, &c}},
      {&b, {&a, &c}},
      {&b, {&a, &c}},  // no longer there: nothing changes
      {&a, {&c}},
      {&c, {}},
  };
  for (const Step& step : steps) {
    if (step.remove != nullptr) gate.RemoveListener(&step.remove->listener);
    log.clear();
    ASSERT_EQ(gate.Poke(), xperrOk);
    EXPECT_EQ(log, step.woken);
  }
  // Unlock's signal reaches listeners too.
  gate.AddListener(&b.listener);
  log.clear();
  ASSERT_EQ(gate.Unlock(), xperrOk);
  EXPECT_EQ(log, (std::vector<const void*>{&b}));
}

class ProbingSemaphore : public XpSemaphore {
 public:
  explicit ProbingSemaphore(Gate& gate) : XpSemaphore(0, 1), gate_(gate) {}
  XpErr Unlock() override {
    lockWasHeld = gate_.internalLockTakenElsewhere();
    return XpSemaphore::Unlock();
  }
  bool lockWasHeld = false;

 private:
  Gate& gate_;
};

TEST(XpComboSyncObject, ListenersAreWokenUnderTheInternalLock) {
  Gate gate;
  ProbingSemaphore probe(gate);
  Listener listener(probe);
  gate.AddListener(&listener);
  ASSERT_EQ(gate.Poke(), xperrOk);
  EXPECT_TRUE(probe.lockWasHeld);
  EXPECT_FALSE(gate.internalLockTakenElsewhere());
  gate.RemoveListener(&listener);
}

TEST(XpThreadRecord, RecognisesOnlyTheRecordedThread) {
  pthread_t other{};
  std::thread([&] { other = pthread_self(); }).join();
  ASSERT_EQ(pthread_equal(other, pthread_self()), 0);

  XpThreadRecord record;
  EXPECT_EQ(record.m_count, 0);
  EXPECT_FALSE(record.isSameThread(pthread_self()));
  EXPECT_FALSE(record.isSameThread(other));

  record.setThreadId(pthread_self());
  EXPECT_TRUE(record.isSameThread(pthread_self()));
  EXPECT_FALSE(record.isSameThread(other));

  record.setThreadId(other);
  EXPECT_FALSE(record.isSameThread(pthread_self()));
  EXPECT_TRUE(record.isSameThread(other));

  record.clearThreadId();
  EXPECT_FALSE(record.isSameThread(pthread_self()));
  EXPECT_FALSE(record.isSameThread(other));
}

TEST(XpThreadRecord, SeenFromAnotherThread) {
  XpThreadRecord record;
  record.setThreadId(pthread_self());
  bool seenAsSame = true;
  std::thread([&] { seenAsSame = record.isSameThread(pthread_self()); }).join();
  EXPECT_FALSE(seenAsSame);
}

}  // namespace
