/*
 * Tests the two multi-object waits. XpMultiLockOne takes the free object at the lowest position of
 * a list. XpMultiLockAll takes every object, working down from the last position. Each wait is
 * built from an auto-unlock flag, the objects, a wake-up semaphore that object changes signal, and
 * a time-out in whole seconds; its result is read through GetError and the locked index or
 * indices. Units supplies one-unit semaphores whose state can be probed without changing it, and
 * Actor threads let a wait block while another thread frees or sets an object.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "XpManualEvent.h"
#include "XpMultiLockAll.h"
#include "XpMultiLockOne.h"
#include "XpRwLock.h"
#include "XpSemaphore.h"
#include "XpSyncTestActor.h"

namespace {

using namespace std::chrono_literals;
using xptest::Actor;
using xptest::finished;
using xptest::stillWaiting;

// Time-out for waits that must last until an object is freed or set; no test here lets it run out.
constexpr unsigned int kForever = 0xFFFFFFFF;

// Objects that any thread may take and give back: semaphores of one unit.
struct Units {
  // Each unit is a semaphore with one count free out of a maximum of one, so a single TryLock
  // takes it and a second is refused.
  explicit Units(int n) {
    for (int i = 0; i < n; ++i) owned.push_back(std::make_shared<XpSemaphore>(1, 1));
    // Filled only after every unit exists, so objects[i] and owned[i] are the same semaphore, seen
    // through the base type the list constructors take.
    for (auto& unit : owned) objects.push_back(unit.get());
  }
  XpSemaphore& operator[](int i) { return *owned[static_cast<std::size_t>(i)]; }
  // Whether unit i is taken, leaving it as it was.
  bool taken(int i) {
    // A failed TryLock means the unit is held; a successful one just took it, so it is given
    // straight back before answering.
    if ((*this)[i].TryLock() != xperrOk) return true;
    (*this)[i].Unlock();
    return false;
  }
  // Owns the semaphores; objects holds raw pointers that stay valid only while this vector keeps
  // them.
  std::vector<std::shared_ptr<XpSemaphore>> owned;
  std::vector<XpComboSyncObject*> objects;
};

// ---------------------------------------------------------------------------
// XpMultiLockOne.

TEST(XpMultiLockOne, OfTwoFreeObjectsLocksTheFirst) {
  // Runs once with each auto-unlock setting; only the state after the wait's scope ends should
  // differ.
  for (bool autoUnlock : {true, false}) {
    Units units(2);
    // No count pending and a maximum of one, so only an object change could wake this wait.
    XpSemaphore wakeUp(0, 1);
    {
      // Both objects are free, so the first pass takes position 0 and neither the wake-up nor the
      // time-out is used.
      XpMultiLockOne wait(autoUnlock, &units[0], &units[1], wakeUp, kForever);
      EXPECT_EQ(wait.GetError(), xperrOk);
      EXPECT_EQ(wait.GetLockedIndex(), 0);
      EXPECT_TRUE(units.taken(0));
      EXPECT_FALSE(units.taken(1));
    }
    // Leaving the scope destroys the wait: with auto-unlock unit 0 is given back, without it the
    // unit stays taken.
    EXPECT_EQ(units.taken(0), !autoUnlock) << "auto-unlock " << autoUnlock;
  }
}

TEST(XpMultiLockOne, LocksTheLowestFreePosition) {
  Units units(4);
  ASSERT_EQ(units[0].Lock(), xperrOk);
  ASSERT_EQ(units[2].Lock(), xperrOk);
  XpSemaphore wakeUp(0, 1);
  // Positions 0 and 2 are held, so the lowest free one is 1; a time-out of 0 is enough because the
  // first pass finds it.
  XpMultiLockOne wait(true, units.objects, wakeUp, 0);
  EXPECT_EQ(wait.GetError(), xperrOk);
  EXPECT_EQ(wait.GetLockedIndex(), 1);
}

TEST(XpMultiLockOne, TimeOutZeroMakesOnePassAndOneTryOfTheWakeUp) {
  // A wake-up already pending is used up by that one try, which buys a
  // second pass; none pending ends the wait after the first.
  for (unsigned int pending : {0u, 1u}) {
    Units units(2);
    ASSERT_EQ(units[0].Lock(), xperrOk);
    ASSERT_EQ(units[1].Lock(), xperrOk);
    XpSemaphore wakeUp(pending, 2);
    XpMultiLockOne wait(true, &units[0], &units[1], wakeUp, 0);
    // Both units stay held, so neither pass can take one: busy, with -1 as the index.
    EXPECT_EQ(wait.GetError(), xperrSyncBusy);
    EXPECT_EQ(wait.GetLockedIndex(), -1);
    EXPECT_EQ(wakeUp.TryLock(), xperrSyncBusy) << pending << " pending";
    // No longer a listener: a change now reaches nobody's wake-up.
    ASSERT_EQ(units[1].Unlock(), xperrOk);
    EXPECT_EQ(wakeUp.TryLock(), xperrSyncBusy);
  }
}

TEST(XpMultiLockOne, TimesOutAfterTheGivenSecondsWithNothingLocked) {
  Units units(2);
  ASSERT_EQ(units[0].Lock(), xperrOk);
  ASSERT_EQ(units[1].Lock(), xperrOk);
  XpSemaphore wakeUp(0, 1);
  const auto start = std::chrono::steady_clock::now();
  // Both units held for two seconds: the wait must sleep most of a second before reporting busy.
  XpMultiLockOne wait(true, units.objects, wakeUp, 2);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 900ms);  // whole-second deadline
  EXPECT_EQ(wait.GetError(), xperrSyncBusy);
  EXPECT_EQ(wait.GetLockedIndex(), -1);
}

TEST(XpMultiLockOne, AnEventSetByAnotherThreadWakesTheWaiter) {
  // Created with no count, so this object is taken from the start and only the event can end the
  // wait.
  auto held = std::make_shared<XpSemaphore>(0, 1);
  auto event = std::make_shared<XpManualEvent>(false);
  auto wakeUp = std::make_shared<XpSemaphore>(0, 1);
  Actor waiter;
  // -2 is neither -1 nor a valid index, so a result the waiter never wrote is visible.
  auto index = std::make_shared<int>(-2);
  // Everything is captured as shared pointers by value, so the objects outlive whichever of the
  // two threads finishes last.
  auto waited = waiter.post([=] {
    XpMultiLockOne wait(true, held.get(), event.get(), *wakeUp, kForever);
    *index = wait.GetLockedIndex();
    return wait.GetError();
  });
  ASSERT_TRUE(stillWaiting(waited));
  // The event is set from a third thread, so the wake-up must not depend on which thread changes
  // the object.
  std::thread([event] { event->SetOk(true); }).join();
  ASSERT_EQ(finished(waited), xperrOk);
  EXPECT_EQ(*index, 1);
  EXPECT_EQ(event->TryLock(), xperrOk) << "the event was reset by the wait";
  // The semaphore at position 0 was never taken by the wait and still has no count.
  EXPECT_EQ(held->TryLock(), xperrSyncBusy);
}

TEST(XpMultiLockOne, AnUnlockByAnotherThreadWakesTheWaiter) {
  auto lock = std::make_shared<XpRwLock>();
  auto wakeUp = std::make_shared<XpSemaphore>(0, 1);
  auto index = std::make_shared<int>(-2);
  Actor owner, waiter;
  // The owner thread takes the write lock first, so the waiter finds the only entry of its list
  // busy.
  ASSERT_EQ(owner.call([lock] { return lock->Lock(); }), xperrOk);
  auto waited = waiter.post([=] {
    XpMultiLockOne wait(false, std::vector<XpComboSyncObject*>{lock.get()}, *wakeUp, kForever);
    *index = wait.GetLockedIndex();
    return wait.GetError();
  });
  ASSERT_TRUE(stillWaiting(waited));
  // The owner's Unlock frees the lock, and that change wakes the waiter, which then takes it.
  ASSERT_EQ(owner.call([lock] { return lock->Unlock(); }), xperrOk);
  ASSERT_EQ(finished(waited), xperrOk);
  EXPECT_EQ(*index, 0);
  // Not auto-unlocked: the waiter's thread still writes.
  EXPECT_EQ(owner.call([lock] { return lock->TryRdLock(); }), xperrSyncBusy);
  // The waiter, now the write owner, gives the lock back from its own thread.
  EXPECT_EQ(waiter.call([lock] { return lock->Unlock(); }), xperrOk);
}

// ---------------------------------------------------------------------------
// XpMultiLockAll.

TEST(XpMultiLockAll, TakesFreeObjectsFromTheLastPosition) {
  Units units(3);
  XpSemaphore wakeUp(0, 1);
  {
    // All three are free and the time-out is 0: one pass takes every object, last position first,
    // as the indices show.
    XpMultiLockAll wait(true, units.objects, wakeUp, 0);
    EXPECT_EQ(wait.GetError(), xperrOk);
    EXPECT_EQ(wait.GetLockedIndice(), (std::vector<int>{2, 1, 0}));
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(units.taken(i)) << i;
  }
  // Auto-unlock gave every unit back when the wait was destroyed.
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(units.taken(i)) << i;
}

// Row of the partial-wait table; name is both the printed parameter and the test-name suffix.
struct PartialCase {
  const char* name;
  bool autoUnlock;
};
// gtest uses this to print the row as its name instead of raw bytes.
void PrintTo(const PartialCase& c, std::ostream* os) { *os << c.name; }

class XpMultiLockAllPartial : public testing::TestWithParam<PartialCase> {};

TEST_P(XpMultiLockAllPartial, KeepsWhatItTookAfterATimeOut) {
  Units units(3);
  ASSERT_EQ(units[0].Lock(), xperrOk);  // stays held
  XpSemaphore wakeUp(0, 1);
  {
    // One second with unit 0 held: positions 2 and 1 are taken on the way down, then the wait
    // times out at 0.
    XpMultiLockAll wait(GetParam().autoUnlock, units.objects, wakeUp, 1);
    EXPECT_EQ(wait.GetError(), xperrSyncBusy);
    EXPECT_EQ(wait.GetLockedIndice(), (std::vector<int>{2, 1}));
    EXPECT_TRUE(units.taken(1));
    EXPECT_TRUE(units.taken(2));
  }
  // Auto-unlock frees what was taken even though the wait failed; otherwise the caller still holds
  // units 1 and 2.
  EXPECT_EQ(units.taken(1), !GetParam().autoUnlock);
  EXPECT_EQ(units.taken(2), !GetParam().autoUnlock);
  EXPECT_TRUE(units.taken(0));
}

// Each instance is named after its row, giving KeepsWhatItTookAfterATimeOut/AutoUnlock and
// /CallerUnlocks.
INSTANTIATE_TEST_SUITE_P(Table, XpMultiLockAllPartial,
                         testing::Values(PartialCase{"AutoUnlock", true}, PartialCase{"CallerUnlocks", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(XpMultiLockAll, TakesInOrderAndStopsAtTheFirstBusyObject) {
  Units units(3);
  ASSERT_EQ(units[1].Lock(), xperrOk);
  XpSemaphore wakeUp(0, 1);
  // From the end: position 2 is free and taken, position 1 is held, so the wait stops and position
  // 0 is never tried.
  XpMultiLockAll wait(true, units.objects, wakeUp, 0);
  EXPECT_EQ(wait.GetError(), xperrSyncBusy);
  EXPECT_EQ(wait.GetLockedIndice(), (std::vector<int>{2}));
  EXPECT_FALSE(units.taken(0));
}

TEST(XpMultiLockAll, CompletesWhenAnotherThreadFreesTheRest) {
  auto units = std::make_shared<Units>(3);
  // The test thread holds unit 1; a semaphore may be given back from any thread, which the unlock
  // below relies on.
  ASSERT_EQ((*units)[1].Lock(), xperrOk);
  auto wakeUp = std::make_shared<XpSemaphore>(0, 1);
  auto indices = std::make_shared<std::vector<int>>();
  Actor waiter;
  auto waited = waiter.post([=] {
    // No auto-unlock, so the units are still taken after the waiter's wait is gone and the checks
    // below can see them.
    XpMultiLockAll wait(false, units->objects, *wakeUp, kForever);
    *indices = wait.GetLockedIndice();
    return wait.GetError();
  });
  ASSERT_TRUE(stillWaiting(waited));
  // Freeing position 1 lets the waiter carry on down to 0 and finish the list with no time-out.
  std::thread([units] { (*units)[1].Unlock(); }).join();
  ASSERT_EQ(finished(waited), xperrOk);
  EXPECT_EQ(*indices, (std::vector<int>{2, 1, 0}));
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(units->taken(i)) << i;
}

TEST(XpMultiLockAll, TheTwoObjectFormWaitsOnBoth) {
  Units units(2);
  XpSemaphore wakeUp(0, 1);
  // The two-pointer form lists the objects in that order, so the indices count down from 1.
  XpMultiLockAll wait(false, &units[0], &units[1], wakeUp, 0);
  EXPECT_EQ(wait.GetError(), xperrOk);
  EXPECT_EQ(wait.GetLockedIndice(), (std::vector<int>{1, 0}));
}

// ---------------------------------------------------------------------------
// Waits that cannot start.

struct RefusedCase {
  const char* name;
  int objects;           // units in the list
  bool withNull;         // a null entry at the end
  bool withWakeUp;       // the wake-up semaphore itself at the end
  unsigned int maximum;  // of the wake-up semaphore
  // Error each wait class must report for this row, from GetError.
  XpErr expectedOne;
  XpErr expectedAll;
};
void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class XpMultiLockRefused : public testing::TestWithParam<RefusedCase> {};

TEST_P(XpMultiLockRefused, ReportsTheArgumentWithNothingTaken) {
  const RefusedCase& c = GetParam();
  Units units(c.objects);
  XpSemaphore wakeUp(0, c.maximum);
  // A copy, so the extra entries go only into this row's list while units keeps the real units.
  std::vector<XpComboSyncObject*> objects = units.objects;
  if (c.withNull) objects.push_back(nullptr);
  if (c.withWakeUp) objects.push_back(&wakeUp);
  {
    // No time-out limit: a refused wait must return at once, or the test would hang here.
    XpMultiLockOne one(true, objects, wakeUp, kForever);
    EXPECT_EQ(one.GetError(), c.expectedOne);
    EXPECT_EQ(one.GetLockedIndex(), -1);
    // A refused wait takes nothing, not even the valid units placed before the bad entry.
    for (int i = 0; i < c.objects; ++i) EXPECT_FALSE(units.taken(i));
  }
  {
    XpMultiLockAll all(true, objects, wakeUp, kForever);
    EXPECT_EQ(all.GetError(), c.expectedAll);
    EXPECT_TRUE(all.GetLockedIndice().empty());
  }
}

// WakeUpThatNeverCounts builds the wake-up with a maximum of 0, so it could never be signalled.
INSTANTIATE_TEST_SUITE_P(
    Table, XpMultiLockRefused,
    testing::Values(
        // Nothing to wait for: no object could ever wake the one-wait, while
        // "all of nothing" is already there.
        RefusedCase{"EmptyList", 0, false, false, 1, xperrInvalidArgument, xperrOk},
        RefusedCase{"NullObject", 1, true, false, 1, xperrInvalidArgument, xperrInvalidArgument},
        RefusedCase{"WakeUpAmongTheObjects", 1, false, true, 1, xperrInvalidArgument, xperrInvalidArgument},
        RefusedCase{"WakeUpThatNeverCounts", 1, false, false, 0, xperrInvalidArgument, xperrInvalidArgument}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
