/*
 * Exercises the XpThread wrapper around POSIX threads: starting and joining with exit values,
 * self-identity and equality, joins that must fail, splitting sleep intervals, sleeping through
 * signals, yielding, mapping scheduler errors and changing priorities. Each thread shares a
 * per-test view struct of atomics with the test. Plain fields in that struct are written before an
 * atomic flag is set, or read only after the join, so each read is ordered after its write. Every
 * cross-thread wait goes through WaitUntil, which gives up after kBound so a fault ends as a
 * failed assertion.
 */
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <ostream>
#include <string>

#include "XpThread.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Every wait for another thread ends after this, so a fault fails the test
// instead of hanging it.
constexpr auto kBound = 10s;

template <typename Pred>
bool WaitUntil(Pred pred) {
  // Polls pred about once a millisecond; false means the deadline passed with pred still false,
  // and callers assert on that instead of waiting forever.
  const auto deadline = Clock::now() + kBound;
  while (!pred()) {
    if (Clock::now() > deadline) return false;
    XpThreadSleep(1);
  }
  return true;
}

// Integers travel through the void* argument and result of thread entries by way of intptr_t;
// AsInt narrows back, so -3 and INT_MAX come back unchanged.
void* AsPointer(std::intptr_t value) { return reinterpret_cast<void*>(value); }
int AsInt(void* pointer) {
  return static_cast<int>(reinterpret_cast<std::intptr_t>(pointer));
}

// ---------------------------------------------------------------------------
// Starting and joining.

void* ReturnArgument(void* argument) { return argument; }
void* EndWithArgument(void* argument) {
  // Ends the thread through XpThreadEnd with the argument as exit value, so the join must report
  // it just as for a plain return.
  XpThreadEnd(AsInt(argument));
}

// One row of the exit table: name names the generated test, entry is run with value as its
// argument, and the join must give value back.
struct ExitCase {
  const char* name;
  void* (*entry)(void*);
  int value;
};
void PrintTo(const ExitCase& c, std::ostream* os) { *os << c.name; }

class ThreadExitTest : public testing::TestWithParam<ExitCase> {};

TEST_P(ThreadExitTest, JoinGivesTheExitValue) {
  XpThread* thread =
      XpThreadAllocAndBegin(GetParam().entry, AsPointer(GetParam().value));
  ASSERT_NE(thread, nullptr);
  EXPECT_EQ(XpThreadJoinAndFree(thread), GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ThreadExitTest,
    testing::Values(ExitCase{"Returns42", ReturnArgument, 42},
                    ExitCase{"Returns0", ReturnArgument, 0},
                    ExitCase{"ReturnsNegative", ReturnArgument, -3},
                    ExitCase{"Ends7", EndWithArgument, 7},
                    ExitCase{"Ends0", EndWithArgument, 0},
                    ExitCase{"EndsLarge", EndWithArgument, INT_MAX}),
    [](const auto& info) { return std::string(info.param.name); });

// What a started thread sees of itself.
struct SelfView {
  // Set by the test only after XpThreadAllocAndBegin has returned, since the started thread cannot
  // get its own object before then.
  std::atomic<XpThread*> self{nullptr};
  std::atomic<bool> started{false};  // nativeId is set
  std::atomic<bool> release{false};
  // Plain field: the thread writes it before setting started, and the test reads it only after
  // that flag or after the join.
  pthread_t nativeId{};
  bool sawSelf = false;
  bool isCurrent = false;
  // What the thread's own XpThreadJoinAndFree call returned.
  int selfJoin = 0;
};

void* LookAtSelf(void* argument) {
  auto* view = static_cast<SelfView*>(argument);
  view->nativeId = XpGetCurrentNativeThreadID();
  // Waits for the test to publish the object; if that never happens, sawSelf stays false and the
  // test fails instead of hanging.
  view->sawSelf = WaitUntil([&] { return view->self.load() != nullptr; });
  if (view->sawSelf) {
    XpThread* self = view->self.load();
    view->isCurrent = self->IsCurrent();
    // Joining oneself cannot finish, so this is expected to return xperrThreadWouldDeadlock and
    // leave the object usable.
    view->selfJoin = XpThreadJoinAndFree(self);
  }
  return AsPointer(5);
}

TEST(XpThread, RunsOnItsOwnThreadAndCannotJoinItself) {
  SelfView view;
  XpThread* thread = XpThreadAllocAndBegin(LookAtSelf, &view);
  ASSERT_NE(thread, nullptr);
  // Checked on the starting thread before the new thread learns of its object; IsCurrent must be
  // false here.
  EXPECT_FALSE(thread->IsCurrent());
  view.self = thread;
  // The object survived the attempt: joining it here still works.
  ASSERT_EQ(XpThreadJoinAndFree(thread), 5);
  ASSERT_TRUE(view.sawSelf);
  EXPECT_TRUE(view.isCurrent);
  EXPECT_EQ(view.selfJoin, static_cast<int>(xperrThreadWouldDeadlock));
  // pthread_equal returns 0 for different threads: the entry ran somewhere other than the test's
  // thread.
  EXPECT_EQ(pthread_equal(view.nativeId, pthread_self()), 0);
}

TEST(XpThread, CurrentNativeIdIsTheCallersHandle) {
  EXPECT_NE(pthread_equal(XpGetCurrentNativeThreadID(), pthread_self()), 0);
}

void* WaitForRelease(void* argument) {
  auto* view = static_cast<SelfView*>(argument);
  view->nativeId = XpGetCurrentNativeThreadID();
  view->started = true;
  // Returns 1 when released, 0 when the wait hit kBound, so a join result of 1 proves the release
  // arrived.
  return AsPointer(WaitUntil([&] { return view->release.load(); }) ? 1 : 0);
}

TEST(XpThread, EqualityNamesTheSameThread) {
  SelfView first, second;
  XpThread* a = XpThreadAllocAndBegin(WaitForRelease, &first);
  XpThread* b = XpThreadAllocAndBegin(WaitForRelease, &second);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  // Both threads wait for release, so they are alive and distinct while compared.
  EXPECT_TRUE(*a == *a);
  EXPECT_FALSE(*a == *b);
  first.release = second.release = true;
  EXPECT_EQ(XpThreadJoinAndFree(a), 1);
  EXPECT_EQ(XpThreadJoinAndFree(b), 1);
}

TEST(XpThread, NoEntryStartsNothing) {
  EXPECT_EQ(XpThreadAllocAndBegin(nullptr, nullptr), nullptr);
}

TEST(XpThread, JoinOfNullIsInvalid) {
  EXPECT_EQ(XpThreadJoinAndFree(nullptr), static_cast<int>(xperrInvalidArgument));
}

// A thread that detached itself can no longer be joined; the join must say
// so instead of reporting an exit value of 0.
struct DetachView {
  // True once pthread_detach succeeded inside the thread.
  std::atomic<bool> detached{false};
  std::atomic<bool> release{false};
  std::atomic<bool> finished{false};  // the thread no longer touches this
};

void* DetachAndWait(void* argument) {
  auto* view = static_cast<DetachView*>(argument);
  // The thread detaches itself, after which the XpThread holds a handle that cannot be joined.
  view->detached = pthread_detach(pthread_self()) == 0;
  WaitUntil([&] { return view->release.load(); });
  view->finished = true;
  return AsPointer(9);
}

TEST(XpThread, JoinOfAThreadThatCannotBeJoinedFails) {
  DetachView view;
  XpThread* thread = XpThreadAllocAndBegin(DetachAndWait, &view);
  ASSERT_NE(thread, nullptr);
  // The join is tried only after detaching is confirmed; before that it could still succeed.
  const bool detached = WaitUntil([&] { return view.detached.load(); });
  if (detached) {
    EXPECT_EQ(XpThreadJoinAndFree(thread),
              static_cast<int>(xperrInvalidArgument));
  }
  view.release = true;
  // The detached thread cannot be joined, so the test waits for it to stop touching view before
  // view goes out of scope.
  ASSERT_TRUE(WaitUntil([&] { return view.finished.load(); }));
  // Asserted only after the release, so the thread has ended even when detaching failed.
  ASSERT_TRUE(detached);
}

// ---------------------------------------------------------------------------
// Sleeping and yielding.

struct IntervalCase {
  const char* name;
  // Input in milliseconds; seconds and nanoseconds are the expected split, for example 1500 gives
  // 1 s and 500000000 ns.
  std::uint32_t milliseconds;
  time_t seconds;
  long nanoseconds;
};
void PrintTo(const IntervalCase& c, std::ostream* os) { *os << c.name; }

class SleepIntervalTest : public testing::TestWithParam<IntervalCase> {};

TEST_P(SleepIntervalTest, SplitsIntoSecondsAndNanoseconds) {
  const timespec interval = _XpSleepInterval(GetParam().milliseconds);
  EXPECT_EQ(interval.tv_sec, GetParam().seconds);
  EXPECT_EQ(interval.tv_nsec, GetParam().nanoseconds);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SleepIntervalTest,
    testing::Values(
        IntervalCase{"Zero", 0, 0, 0},
        IntervalCase{"OneMillisecond", 1, 0, 1000000},
        IntervalCase{"JustUnderASecond", 999, 0, 999000000},
        IntervalCase{"OneSecond", 1000, 1, 0},
        IntervalCase{"OneAndAHalfSeconds", 1500, 1, 500000000},
        // The last value whose microseconds fit 32 bits, and the first that
        // would not.
        IntervalCase{"LargestIn32BitMicroseconds", 4294967, 4294, 967000000},
        IntervalCase{"FirstBeyond32BitMicroseconds", 4294968, 4294, 968000000},
        IntervalCase{"Largest", 0xFFFFFFFFu, 4294967, 295000000}),
    [](const auto& info) { return std::string(info.param.name); });

class SleepTest : public testing::TestWithParam<std::uint32_t> {};

TEST_P(SleepTest, LastsAtLeastTheRequestedTime) {
  const auto start = Clock::now();
  XpThreadSleep(GetParam());
  // Only a lower bound is checked; scheduling may make the sleep longer.
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(GetParam()));
}

// Zero is included so that a sleep of nothing still returns.
INSTANTIATE_TEST_SUITE_P(Table, SleepTest, testing::Values(0u, 1u, 30u));

// An empty handler: its only effect is to interrupt the sleeping thread's system call.
void NoteSignal(int) {}

struct SleepView {
  pthread_t nativeId{};
  std::atomic<bool> started{false};  // nativeId is set
  std::atomic<bool> done{false};
  // How long XpThreadSleep(300) actually took in the thread; read only after done or the join.
  Clock::duration slept{};
};

void* SleepLong(void* argument) {
  auto* view = static_cast<SleepView*>(argument);
  view->nativeId = XpGetCurrentNativeThreadID();
  view->started = true;
  const auto start = Clock::now();
  XpThreadSleep(300);
  view->slept = Clock::now() - start;
  view->done = true;
  return nullptr;
}

TEST(XpThreadSleep, SleepsOnWhenASignalInterrupts) {
  struct sigaction action {}, previous{};
  action.sa_handler = NoteSignal;  // no SA_RESTART: nanosleep sees EINTR
  sigemptyset(&action.sa_mask);
  // Installed for the whole process; the previous action is kept and put back at the end.
  ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);

  SleepView view;
  XpThread* thread = XpThreadAllocAndBegin(SleepLong, &view);
  ASSERT_NE(thread, nullptr);
  ASSERT_TRUE(WaitUntil([&] { return view.started.load(); }));
  // Several interruptions while the thread sleeps.
  for (int i = 0; i < 5 && !view.done; ++i) {
    // Spaces the signals about 20 ms apart, so all five can land inside the 300 ms sleep.
    XpThreadSleep(20);
    // Uses the native id the thread recorded before setting started.
    pthread_kill(view.nativeId, SIGUSR1);
  }
  EXPECT_EQ(XpThreadJoinAndFree(thread), 0);
  // The whole 300 ms must have passed despite the interruptions, so XpThreadSleep must resume its
  // wait after EINTR rather than return early.
  EXPECT_GE(view.slept, 300ms);
  sigaction(SIGUSR1, &previous, nullptr);
}

struct YieldView {
  std::atomic<bool> ready{false};
  std::atomic<bool> seen{false};
};

void* YieldUntilReady(void* argument) {
  auto* view = static_cast<YieldView*>(argument);
  // Spins on XpThreadYield until the test sets ready, bounded by kBound.
  const auto deadline = Clock::now() + kBound;
  while (!view->ready && Clock::now() < deadline) XpThreadYield();
  // seen is false only if the deadline ended the loop.
  view->seen = view->ready.load();
  return nullptr;
}

TEST(XpThreadYield, LetsOtherThreadsRun) {
  YieldView view;
  XpThread* thread = XpThreadAllocAndBegin(YieldUntilReady, &view);
  ASSERT_NE(thread, nullptr);
  // The test's own yields give the started thread turns before ready is set.
  for (int i = 0; i < 100; ++i) XpThreadYield();
  view.ready = true;
  EXPECT_EQ(XpThreadJoinAndFree(thread), 0);
  EXPECT_TRUE(view.seen);
}

// ---------------------------------------------------------------------------
// Priorities.

struct SchedErrCase {
  const char* name;
  int err;
  XpErr expected;
};
void PrintTo(const SchedErrCase& c, std::ostream* os) { *os << c.name; }

class SchedErrTest : public testing::TestWithParam<SchedErrCase> {};

TEST_P(SchedErrTest, Maps) {
  // Each row maps an errno value from the scheduling calls to the XpErr the wrapper reports; ESRCH
  // and EPERM both become xperrInvalidArgument.
  EXPECT_EQ(_XpErrFromSchedErr(GetParam().err), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SchedErrTest,
    testing::Values(SchedErrCase{"Success", 0, xperrOk},
                    SchedErrCase{"Einval", EINVAL, xperrInvalidPriority},
                    SchedErrCase{"Enotsup", ENOTSUP, xperrInvalidPriority},
                    SchedErrCase{"Enosys", ENOSYS, xperrNotImplemented},
                    SchedErrCase{"Esrch", ESRCH, xperrInvalidArgument},
                    SchedErrCase{"Eperm", EPERM, xperrInvalidArgument}),
    [](const auto& info) { return std::string(info.param.name); });

// A started thread that waits until the test lets it end.
class PriorityTest : public testing::Test {
 protected:
  // Starts a thread held alive by WaitForRelease and reads its scheduling policy, so the priority
  // bounds used below come from the policy it actually runs under.
  void SetUp() override {
    thread_ = XpThreadAllocAndBegin(WaitForRelease, &view_);
    ASSERT_NE(thread_, nullptr);
    // nativeId is valid only once started is set.
    ASSERT_TRUE(WaitUntil([&] { return view_.started.load(); }));
    sched_param parameters{};
    ASSERT_EQ(pthread_getschedparam(Native(), &policy_, &parameters), 0);
  }
  // Releases the thread first; the join then returns 1, the value WaitForRelease gives when
  // released in time.
  void TearDown() override {
    view_.release = true;
    // thread_ stays null when SetUp failed to start it.
    if (thread_ != nullptr) {
      EXPECT_EQ(XpThreadJoinAndFree(thread_), 1);
    }
  }
  pthread_t Native() const { return view_.nativeId; }

  SelfView view_;
  XpThread* thread_ = nullptr;
  int policy_ = 0;
};

TEST_F(PriorityTest, SettingTheCurrentPriorityKeepsIt) {
  const int before = thread_->GetPriority();
  EXPECT_EQ(thread_->SetPriority(before), xperrOk);
  EXPECT_EQ(thread_->GetPriority(), before);
}

TEST_F(PriorityTest, RejectedValuesLeaveThePriority) {
  const int before = thread_->GetPriority();
  // One above the policy's maximum, one below its minimum, and the int extremes.
  for (int value : {sched_get_priority_max(policy_) + 1,
                    sched_get_priority_min(policy_) - 1, INT_MAX, INT_MIN}) {
    SCOPED_TRACE(value);
    // Each rejected value must leave the priority exactly as read before.
    EXPECT_EQ(thread_->SetPriority(value), xperrInvalidPriority);
    EXPECT_EQ(thread_->GetPriority(), before);
  }
}

TEST_F(PriorityTest, RaiseThenLowerRestores) {
  const int before = thread_->GetPriority();
  const XpErr raised = thread_->RaisePriority();
  // Raising succeeds only below the maximum; then LowerPriority must undo the step.
  if (raised == xperrOk) {
    EXPECT_EQ(thread_->GetPriority(), before + 1);
    EXPECT_EQ(thread_->LowerPriority(), xperrOk);
  } else if (sched_get_priority_max(policy_) == before) {
    EXPECT_EQ(raised, xperrInvalidPriority);
  }
  // Whichever branch ran, the priority ends where it started.
  EXPECT_EQ(thread_->GetPriority(), before);
}

TEST_F(PriorityTest, StepsWithinARealTimePolicy) {
  const int low = sched_get_priority_min(SCHED_RR);
  sched_param parameters{};
  parameters.sched_priority = low;
  // Switching to SCHED_RR usually needs privileges, so the test is skipped when the system
  // refuses.
  if (pthread_setschedparam(Native(), SCHED_RR, &parameters) != 0) {
    GTEST_SKIP() << "no permission for real-time scheduling";
  }
  EXPECT_EQ(thread_->GetPriority(), low);
  // Starting from the policy's minimum, one step up is within its range.
  ASSERT_EQ(thread_->RaisePriority(), xperrOk);
  EXPECT_EQ(thread_->GetPriority(), low + 1);
  int policy = 0;
  ASSERT_EQ(pthread_getschedparam(Native(), &policy, &parameters), 0);
  EXPECT_EQ(policy, SCHED_RR);  // the policy is kept
  ASSERT_EQ(thread_->LowerPriority(), xperrOk);
  EXPECT_EQ(thread_->GetPriority(), low);
  // Below the policy's minimum the system refuses; nothing changes.
  EXPECT_EQ(thread_->LowerPriority(), xperrInvalidPriority);
  EXPECT_EQ(thread_->GetPriority(), low);
}

}  // namespace
