/*
 * Tests the counting semaphore, the manual-reset event, and which state changes of the combo sync
 * objects notify attached multi-object waiters. Blocking cases run Lock on helper actors from
 * XpSyncTestActor, so the test thread stays free to release or set the object and then check which
 * waits have ended. Objects used across threads are held by shared_ptr captured by value, which
 * keeps them alive inside the posted lambdas. Semaphore counts are read by draining them with
 * TryLock, driven by a table of initial counts, maxima and release counts. Listener cases prepare
 * an object before attaching a Listener, make one change, and then read whether the Listener's
 * wake-up semaphore received a unit.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "XpManualEvent.h"
#include "XpMultiWaiterBase.h"
#include "XpRwLock.h"
#include "XpRwLockEx.h"
#include "XpSemaphore.h"
#include "XpSyncTestActor.h"

namespace {

using namespace std::chrono_literals;
using xptest::Actor;
using xptest::finished;
using xptest::stillWaiting;

// Passed as the timeout of every Lock that is expected to stay blocked until another thread
// releases or sets the object.
constexpr unsigned int kForever = 0xFFFFFFFF;

// Takes units with TryLock until none is left; the count the semaphore had.
unsigned long long drain(XpSemaphore& semaphore, unsigned long long atMost) {
  unsigned long long taken = 0;
  while (taken <= atMost && semaphore.TryLock() == xperrOk) ++taken;
  return taken;
}

// ---------------------------------------------------------------------------
// XpSemaphore.

TEST(XpSemaphore, ABinarySemaphoreKeepsOneReleaseAtMost) {
  XpSemaphore semaphore(0, 1);
  EXPECT_EQ(semaphore.TryLock(), xperrSyncBusy);
  EXPECT_EQ(semaphore.Unlock(), xperrOk);
  EXPECT_EQ(semaphore.Unlock(), xperrOk);  // dropped, still 0
  EXPECT_EQ(semaphore.Lock(), xperrOk);
  EXPECT_EQ(semaphore.TryLock(), xperrSyncBusy);
}

struct CountCase {
  const char* name;
  unsigned int initial;
  unsigned int maximum;
  unsigned long long releases;
  unsigned long long expected;
};

class XpSemaphoreCount : public testing::TestWithParam<CountCase> {};

TEST_P(XpSemaphoreCount, CountsUpToTheMaximum) {
  const CountCase& c = GetParam();
  XpSemaphore semaphore(c.initial, c.maximum);
  // ASSERT_EQ stops the case at the first refused release. Unlock must report xperrOk even when
  // the unit is dropped at the maximum, which the Binary row needs (two releases, count 1).
  for (unsigned long long i = 0; i < c.releases; ++i) ASSERT_EQ(semaphore.Unlock(), xperrOk);
  EXPECT_EQ(drain(semaphore, c.expected + 1), c.expected);
}

// Each row gives initial count, maximum, releases and expected count. InitialAddsToReleases gives
// 2 + 2 = 4 under a maximum of 5. InitialAboveMaximumStartsAtIt clamps 3 to 1.
// UnboundedKeepsLargeInitial gives 70000 + 5 = 70005.
INSTANTIATE_TEST_SUITE_P(
    Table, XpSemaphoreCount,
    testing::Values(CountCase{"Binary", 0, 1, 2, 1},
                    CountCase{"BoundedByFive", 0, 5, 12, 5},
                    CountCase{"InitialAddsToReleases", 2, 5, 2, 4},
                    CountCase{"InitialAboveMaximumStartsAtIt", 3, 1, 0, 1},
                    CountCase{"MaximumZeroNeverCounts", 0, 0, 3, 0},
                    CountCase{"Unbounded", 0, 0xFFFFFFFF, 100000, 100000},
                    CountCase{"UnboundedKeepsLargeInitial", 70000, 0xFFFFFFFF, 5, 70005}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(XpSemaphore, AReleaseFromAnotherThreadWakesOneWaiterPerUnit) {
  auto semaphore = std::make_shared<XpSemaphore>(0, 10);
  Actor a, b, c;
  std::vector<Actor::Result> takes;
  // Each actor's Lock blocks because the count starts at 0. The returned handles answer wait_for
  // like futures.
  for (Actor* actor : {&a, &b, &c}) takes.push_back(actor->post([semaphore] { return semaphore->Lock(kForever); }));
  for (auto& take : takes) ASSERT_TRUE(stillWaiting(take));

  ASSERT_EQ(semaphore->Unlock(), xperrOk);
  ASSERT_EQ(semaphore->Unlock(), xperrOk);
  int done = 0;
  // Polls in rounds until two waits have ended, at most 50 rounds and up to 100 ms per pending
  // wait. done is recounted from zero each round because wait_for keeps reporting ready for a wait
  // that already ended.
  for (int round = 0; round < 50 && done < 2; ++round) {
    done = 0;
    for (auto& take : takes) done += take.wait_for(100ms) == std::future_status::ready ? 1 : 0;
  }
  EXPECT_EQ(done, 2);
  int waiting = 0;
  for (auto& take : takes) waiting += stillWaiting(take) ? 1 : 0;
  EXPECT_EQ(waiting, 1) << "two units freed another number of waiters";

  // The third release frees the last waiter. TryLock being busy afterwards shows that all three
  // units went to the three waits, with none left over.
  ASSERT_EQ(semaphore->Unlock(), xperrOk);
  for (auto& take : takes) EXPECT_EQ(finished(take), xperrOk);
  EXPECT_EQ(semaphore->TryLock(), xperrSyncBusy);
}

TEST(XpSemaphore, ATimedWaitGivesUpWithoutTakingAUnit) {
  XpSemaphore semaphore(0, 1);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(semaphore.Lock(2), xperrSyncBusy);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 900ms);  // whole-second deadline
  // A unit released after the timeout is still there for TryLock, so the expired wait neither took
  // nor reserved it.
  ASSERT_EQ(semaphore.Unlock(), xperrOk);
  EXPECT_EQ(semaphore.TryLock(), xperrOk);
}

// ---------------------------------------------------------------------------
// XpManualEvent.

TEST(XpManualEvent, StaysSignalledUntilReset) {
  auto event = std::make_shared<XpManualEvent>(false);
  Actor other;
  EXPECT_EQ(event->Lock(0), xperrSyncBusy);
  EXPECT_EQ(event->TryLock(), xperrSyncBusy);
  event->SetOk(true);
  // Repeated Locks, from this thread and from another, do not consume the signal.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(event->Lock(), xperrOk);
    EXPECT_EQ(event->TryLock(), xperrOk);
    // Lock(0) on another thread returns at once because the event is set.
    EXPECT_EQ(other.call([event] { return event->Lock(0); }), xperrOk);
  }
  event->SetOk(false);
  EXPECT_EQ(event->TryLock(), xperrSyncBusy);
  EXPECT_EQ(event->Unlock(), xperrOk);  // the same as SetOk(true)
  EXPECT_EQ(other.call([event] { return event->TryLock(); }), xperrOk);
}

TEST(XpManualEvent, StartsInTheGivenState) {
  XpManualEvent set(true), clear(false);
  EXPECT_EQ(set.TryLock(), xperrOk);
  EXPECT_EQ(clear.TryLock(), xperrSyncBusy);
}

TEST(XpManualEvent, SettingItFromAnotherThreadWakesEveryWaiter) {
  auto event = std::make_shared<XpManualEvent>(false);
  Actor a, b, setter;
  std::vector<Actor::Result> waits;
  for (Actor* actor : {&a, &b}) waits.push_back(actor->post([event] { return event->Lock(kForever); }));
  for (auto& wait : waits) ASSERT_TRUE(stillWaiting(wait));
  // call runs the lambda on the setter thread and returns its result. Wrapping it in ASSERT_EQ
  // means the reset has happened before the waits are checked.
  ASSERT_EQ(setter.call([event] {
    event->SetOk(false);  // wakes nobody
    return XpErr{xperrOk};
  }),
            xperrOk);
  // Resetting an event that was never set leaves both waits blocked.
  for (auto& wait : waits) EXPECT_TRUE(stillWaiting(wait));
  ASSERT_EQ(setter.call([event] {
    event->SetOk(true);
    return XpErr{xperrOk};
  }),
            xperrOk);
  for (auto& wait : waits) EXPECT_EQ(finished(wait), xperrOk);
}

// ---------------------------------------------------------------------------
// Which changes reach the listeners (multi-object waiters).

class Listener : public XpMultiWaiterBase {
 public:
  // Hands the wake-up semaphore to XpMultiWaiterBase. The test reads that semaphore to learn
  // whether the object notified this listener.
  explicit Listener(XpSemaphore& wakeUp) : XpMultiWaiterBase(wakeUp) {}
};

// make builds the object, change is the single step being observed, and wakes is whether that step
// must notify the listener.
struct ListenerCase {
  const char* name;
  std::function<std::unique_ptr<XpComboSyncObject>()> make;
  // Brings the object into the state before the change, on this thread.
  std::function<void(XpComboSyncObject&)> prepare;
  std::function<void(XpComboSyncObject&)> change;
  bool wakes;
};
// Lets gtest print a case by its name instead of as raw bytes.
void PrintTo(const ListenerCase& c, std::ostream* os) { *os << c.name; }

class XpSyncListeners : public testing::TestWithParam<ListenerCase> {};

TEST_P(XpSyncListeners, AreWokenByChangesThatMayFreeAWaiter) {
  const ListenerCase& c = GetParam();
  std::unique_ptr<XpComboSyncObject> object = c.make();
  // Runs before AddListener, so the Lock or RdLock done while preparing is not counted as the
  // change.
  c.prepare(*object);
  // The maximum of 1 folds several notifications from one change into a single unit. The check
  // only asks whether any notification arrived.
  XpSemaphore wakeUp(0, 1);
  Listener listener(wakeUp);
  object->AddListener(&listener);
  c.change(*object);
  EXPECT_EQ(wakeUp.TryLock(), c.wakes ? xperrOk : xperrSyncBusy);
  // listener is declared after object and is destroyed first, so it is removed here to keep the
  // object from holding its address after that point.
  object->RemoveListener(&listener);
}

const auto nothing = [](XpComboSyncObject&) {};
// ASSERT_EQ ends the case if preparing the lock fails.
const auto lockIt = [](XpComboSyncObject& o) { ASSERT_EQ(o.Lock(), xperrOk); };
const auto unlockIt = [](XpComboSyncObject& o) { o.Unlock(); };

// Releases that raise a count, setting the event, and Unlock on a clear event must wake the
// listener. A release dropped at the maximum, a take, and a reset must not. The casts in the event
// and read-lock rows rely on make having built exactly that type.
INSTANTIATE_TEST_SUITE_P(
    Table, XpSyncListeners,
    testing::Values(
        ListenerCase{"SemaphoreRelease", [] { return std::make_unique<XpSemaphore>(0, 2); }, nothing, unlockIt, true},
        ListenerCase{"SemaphoreReleaseAtMaximumIsDropped", [] { return std::make_unique<XpSemaphore>(2, 2); },
                     nothing, unlockIt, false},
        ListenerCase{"SemaphoreTake", [] { return std::make_unique<XpSemaphore>(1, 2); }, nothing, lockIt, false},
        ListenerCase{"EventSet", [] { return std::make_unique<XpManualEvent>(false); }, nothing,
                     [](XpComboSyncObject& o) { static_cast<XpManualEvent&>(o).SetOk(true); }, true},
        ListenerCase{"EventReset", [] { return std::make_unique<XpManualEvent>(true); }, nothing,
                     [](XpComboSyncObject& o) { static_cast<XpManualEvent&>(o).SetOk(false); }, false},
        ListenerCase{"EventUnlock", [] { return std::make_unique<XpManualEvent>(false); }, nothing, unlockIt, true},
        ListenerCase{"RwLockWriteRelease", [] { return std::make_unique<XpRwLock>(); }, lockIt, unlockIt, true},
        ListenerCase{"RwLockReadRelease", [] { return std::make_unique<XpRwLock>(); },
                     [](XpComboSyncObject& o) { ASSERT_EQ(static_cast<XpRwLock&>(o).RdLock(0), xperrOk); }, unlockIt,
                     true},
        ListenerCase{"RwLockExWriteRelease", [] { return std::make_unique<XpRwLockEx>(); }, lockIt, unlockIt, true},
        ListenerCase{"RwLockExReadRelease", [] { return std::make_unique<XpRwLockEx>(); },
                     [](XpComboSyncObject& o) { ASSERT_EQ(static_cast<XpRwLockEx&>(o).RdLock(0), xperrOk); },
                     unlockIt, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
