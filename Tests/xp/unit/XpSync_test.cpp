/*
 * Checks how pthread result codes map to XpErr values, that the critical section is recursive and
 * owned per thread, and that XpSingleLock locks its target once and releases it only when the lock
 * succeeded. Calls that must come from a thread other than the owner go through OnOtherThread. The
 * counting doubles stand in for real locks so that the calls each lock makes can be counted. The
 * waitable-object tests are compiled only when XpComboSyncObject.h can be included.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <future>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "ThreadState.h"
#include "XpCriticalSection.h"
#include "XpSingleLock.h"
#include "XpSyncObject.h"

#if __has_include("XpComboSyncObject.h")
#include "XpComboSyncObject.h"
// Defined only when the header exists; the tests at the end of the file depend on it.
#define XP_TEST_HAVE_COMBO 1
#endif

namespace {

using namespace std::chrono_literals;

// Every wait on another thread ends after this, so a fault fails the test
// instead of hanging it.
constexpr auto kBound = 10s;

// Runs fn on a thread of its own and returns its result; the thread is
// joined before returning.
template <typename Fn>
auto OnOtherThread(Fn fn) {
  // std::launch::async forces a new thread, so fn runs under a different thread identity than the
  // caller; this is what makes the owner checks in these tests meaningful.
  auto result = std::async(std::launch::async, fn);
  EXPECT_EQ(result.wait_for(kBound), std::future_status::ready);
  return result.get();
}

// ---------------------------------------------------------------------------
// Mapping of pthread results.

struct PthreadErrCase {
  const char* name;
  int err;
  XpErr expected;
};
// Lets gtest print the case's name instead of its raw bytes in failure messages.
void PrintTo(const PthreadErrCase& c, std::ostream* os) { *os << c.name; }

class PthreadErrTest : public testing::TestWithParam<PthreadErrCase> {};

TEST_P(PthreadErrTest, Maps) {
  // ETIMEDOUT shares xperrSyncBusy with EBUSY, while EAGAIN, EDEADLK, ENOMEM and -1 all map to
  // xperrSyncFailed.
  EXPECT_EQ(xperrFromPthreadErr(GetParam().err), GetParam().expected);
}

// The lambda names each instance after its case, for example Table/PthreadErrTest.Maps/Etimedout.
INSTANTIATE_TEST_SUITE_P(
    Table, PthreadErrTest,
    testing::Values(PthreadErrCase{"Success", 0, xperrOk},
                    PthreadErrCase{"Eperm", EPERM, xperrSyncNotPermitted},
                    PthreadErrCase{"Ebusy", EBUSY, xperrSyncBusy},
                    PthreadErrCase{"Etimedout", ETIMEDOUT, xperrSyncBusy},
                    PthreadErrCase{"Einval", EINVAL, xperrInvalidArgument},
                    PthreadErrCase{"Eagain", EAGAIN, xperrSyncFailed},
                    PthreadErrCase{"Edeadlk", EDEADLK, xperrSyncFailed},
                    PthreadErrCase{"Enomem", ENOMEM, xperrSyncFailed},
                    PthreadErrCase{"Negative", -1, xperrSyncFailed}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PthreadErr, TimeoutIsReportedLikeBusy) {
  EXPECT_EQ(xperrFromPthreadErr(ETIMEDOUT), xperrFromPthreadErr(EBUSY));
}

// ---------------------------------------------------------------------------
// The critical section.

XpErr TryLockAndRelease(XpCriticalSection& section) {
  // Releases only after a successful try, so probing from another thread never leaves the section
  // held.
  const XpErr err = section.TryLock();
  if (err == xperrOk) section.Unlock();
  return err;
}

// Lock, TryLock and Lock bring the depth to three. Another thread sees busy after the first and
// second Unlock and succeeds only after the third.
TEST(XpCriticalSection, OwnerLocksAgainAndNeedsAsManyUnlocks) {
  XpCriticalSection section;
  ASSERT_EQ(section.Lock(), xperrOk);
  // Trying first: a mutex that is not recursive fails here instead of
  // hanging the test in the second Lock.
  ASSERT_EQ(section.TryLock(), xperrOk);  // the owner never gets "busy"
  ASSERT_EQ(section.Lock(), xperrOk);
  auto tryElsewhere = [&] {
    return OnOtherThread([&] { return TryLockAndRelease(section); });
  };

  EXPECT_EQ(tryElsewhere(), xperrSyncBusy);
  ASSERT_EQ(section.Unlock(), xperrOk);
  EXPECT_EQ(tryElsewhere(), xperrSyncBusy);
  ASSERT_EQ(section.Unlock(), xperrOk);
  EXPECT_EQ(tryElsewhere(), xperrSyncBusy);
  ASSERT_EQ(section.Unlock(), xperrOk);
  EXPECT_EQ(tryElsewhere(), xperrOk);
}

// Deliberately misuses the mutex, which the thread sanitizer reports.
#ifndef __SANITIZE_THREAD__
TEST(XpCriticalSection, UnlockWithoutHoldingIsNotPermitted) {
  XpCriticalSection section;
  // The section is refused when it is not held and when another thread tries to release it. The
  // owner's single Unlock then succeeds, and one more Unlock is refused again.
  EXPECT_EQ(section.Unlock(), xperrSyncNotPermitted);
  ASSERT_EQ(section.Lock(), xperrOk);
  EXPECT_EQ(OnOtherThread([&] { return section.Unlock(); }),
            xperrSyncNotPermitted);
  EXPECT_EQ(section.Unlock(), xperrOk);
  EXPECT_EQ(section.Unlock(), xperrSyncNotPermitted);
}
#endif

TEST(XpCriticalSection, LockWaitsForTheOwner) {
  XpCriticalSection section;
  ASSERT_EQ(section.Lock(), xperrOk);
  std::promise<void> locked;
  std::atomic<pid_t> tid{0};
  auto waiter = std::async(std::launch::async, [&] {
    // Stored before the Lock call, so the main thread can find this thread and check that it
    // sleeps in the kernel.
    tid = currentThreadId();
    const XpErr err = section.Lock();
    locked.set_value();
    if (err == xperrOk) section.Unlock();
    return err;
  });
  auto lockedFuture = locked.get_future();
  // It sleeps without the lock: it waits for the owner.
  while (tid.load() == 0) std::this_thread::yield();
  EXPECT_TRUE(awaitAsleep(tid.load()));
  // A zero wait only checks the promise: Lock has not returned while the owner still holds the
  // section.
  EXPECT_EQ(lockedFuture.wait_for(0ms), std::future_status::timeout);
  ASSERT_EQ(section.Unlock(), xperrOk);
  // Releasing the section must let the waiter's Lock return, which sets the promise.
  ASSERT_EQ(lockedFuture.wait_for(kBound), std::future_status::ready);
  ASSERT_EQ(waiter.wait_for(kBound), std::future_status::ready);
  EXPECT_EQ(waiter.get(), xperrOk);
}

// ---------------------------------------------------------------------------
// The single lock.

// A lockable object whose Lock result is chosen by the test and which counts
// the calls it receives.
class CountingSync : public XpSyncObject {
 public:
  // Lock and TryLock both return the result chosen by the test, and each call is counted, so a
  // test can see which calls the lock made.
  explicit CountingSync(XpErr lockResult) : lockResult_(lockResult) {}
  XpErr Lock() override {
    ++locks;
    return lockResult_;
  }
  XpErr Unlock() override {
    ++unlocks;
    return xperrOk;
  }
  XpErr TryLock() override {
    ++tryLocks;
    return lockResult_;
  }
  int locks = 0;
  int unlocks = 0;
  int tryLocks = 0;

 private:
  XpErr lockResult_;
};

struct SingleLockCase {
  const char* name;
  XpErr lockResult;
  int expectedUnlocks;
};
void PrintTo(const SingleLockCase& c, std::ostream* os) { *os << c.name; }

class SingleLockTest : public testing::TestWithParam<SingleLockCase> {};

TEST_P(SingleLockTest, UnlocksOnlyWhatItLocked) {
  CountingSync target(GetParam().lockResult);
  {
    XpSingleLock lock(&target);
    // The single lock calls Lock exactly once, never TryLock, and unlocks nothing while it is in
    // scope.
    EXPECT_EQ(lock.GetError(), GetParam().lockResult);
    EXPECT_EQ(target.locks, 1);
    EXPECT_EQ(target.unlocks, 0);
  }
  EXPECT_EQ(target.locks, 1);
  EXPECT_EQ(target.tryLocks, 0);
  // Its destructor unlocks only after xperrOk: one Unlock in the Locked case and none for busy,
  // not-permitted or failed.
  EXPECT_EQ(target.unlocks, GetParam().expectedUnlocks);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SingleLockTest,
    testing::Values(SingleLockCase{"Locked", xperrOk, 1},
                    SingleLockCase{"Busy", xperrSyncBusy, 0},
                    SingleLockCase{"NotPermitted", xperrSyncNotPermitted, 0},
                    SingleLockCase{"Failed", xperrSyncFailed, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(XpSingleLock, NullTargetDoesNothing) {
  // The cast picks the plain-object constructor; with no target there is nothing to lock and the
  // error stays xperrOk.
  XpSingleLock lock(static_cast<XpSyncObject*>(nullptr));
  EXPECT_EQ(lock.GetError(), xperrOk);
}

TEST(XpSingleLock, HoldsACriticalSectionForItsScope) {
  XpCriticalSection section;
  {
    XpSingleLock lock(&section);
    ASSERT_EQ(lock.GetError(), xperrOk);
    // While the lock is in scope another thread finds the section busy; once the scope ends, the
    // same probe succeeds.
    EXPECT_EQ(OnOtherThread([&] { return TryLockAndRelease(section); }),
              xperrSyncBusy);
  }
  EXPECT_EQ(OnOtherThread([&] { return TryLockAndRelease(section); }),
            xperrOk);
}

#ifdef XP_TEST_HAVE_COMBO
// A waitable object that records the time-out it is locked with.
class CountingCombo : public XpComboSyncObject {
 public:
  explicit CountingCombo(XpErr lockResult) : lockResult_(lockResult) {}
  using XpComboSyncObject::Lock;
  XpErr Lock(unsigned int timeout) override {
    timeouts.push_back(timeout);
    return lockResult_;
  }
  XpErr Unlock() override {
    ++unlocks;
    return xperrOk;
  }
  std::vector<unsigned int> timeouts;
  int unlocks = 0;

 private:
  XpErr lockResult_;
};

class SingleLockComboTest : public testing::TestWithParam<SingleLockCase> {};

TEST_P(SingleLockComboTest, LocksWithTheTimeoutAndUnlocksOnlyWhatItLocked) {
  CountingCombo target(GetParam().lockResult);
  {
    // The time-out of 3 must reach the target unchanged, in a single Lock call, as the recorded
    // vector checks.
    XpSingleLock lock(&target, 3u);
    EXPECT_EQ(lock.GetError(), GetParam().lockResult);
  }
  EXPECT_EQ(target.timeouts, std::vector<unsigned int>{3u});
  EXPECT_EQ(target.unlocks, GetParam().expectedUnlocks);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SingleLockComboTest,
    testing::Values(SingleLockCase{"Locked", xperrOk, 1},
                    SingleLockCase{"TimedOut", xperrSyncBusy, 0},
                    SingleLockCase{"Failed", xperrSyncFailed, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(XpSingleLock, NullComboTargetDoesNothing) {
  // A null waitable target is also accepted with the time-out and reports xperrOk.
  XpSingleLock lock(static_cast<XpComboSyncObject*>(nullptr), 0u);
  EXPECT_EQ(lock.GetError(), xperrOk);
}
#endif

}  // namespace
