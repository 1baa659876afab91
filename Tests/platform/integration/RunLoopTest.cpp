/*
 * Exercises the run loop from platform::makeRunLoop through the order in which its callbacks run.
 * It covers posted tasks and zero-delay timers within one pass, timers ordered by deadline, timer
 * cancellation, fd watches that remove themselves, wakeups from posts on other threads, and
 * stopping on quit. A last test checks that NotificationCenter calls only the observers of the
 * posted name and honours removal during a post. Each test builds a fresh loop, queues work and
 * then drives it with run() or runUntil.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <thread>
#include <vector>

#include "RunLoopDriver.h"
#include "platform/Services.h"

namespace {

using namespace std::chrono_literals;

// Expected order is 1, 2, 3, 4. Tasks 1 and 2 were queued before run(), and the 0 ms timer fires
// after that pass's posted tasks. Task 4 is posted from inside task 1, so it must wait for the
// next pass, and its quit(7) becomes run()'s return value.
TEST(RunLoop, PostedTasksRunInOrderAndLaterPostsWaitForTheNextPass) {
  auto loop = platform::makeRunLoop();
  std::vector<int> order;
  loop->post([&] {
    order.push_back(1);
    loop->post([&] {
      order.push_back(4);
      loop->quit(7);
    });
  });
  loop->post([&] { order.push_back(2); });
  loop->addTimer(0ms, [&] { order.push_back(3); });
  EXPECT_EQ(loop->run(), 7);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
}

TEST(RunLoop, TimersFireByDeadlineAndCancelledOnesNever) {
  auto loop = platform::makeRunLoop();
  std::vector<int> fired;
  // Timers are added out of deadline order, so firing 20 before 60 shows the loop sorts by
  // deadline, not by insertion; the 60 ms timer quits, so run() returns only after it fires.
  loop->addTimer(60ms, [&] {
    fired.push_back(60);
    loop->quit();
  });
  loop->addTimer(20ms, [&] { fired.push_back(20); });
  auto cancelled = loop->addTimer(40ms, [&] { fired.push_back(40); });
  // Cancelling before run() must drop the 40 ms callback entirely; had it fired, fired would hold
  // 40 between 20 and 60.
  loop->cancelTimer(cancelled);
  auto start = std::chrono::steady_clock::now();
  loop->run();
  EXPECT_EQ(fired, (std::vector<int>{20, 60}));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 60ms);
}

TEST(RunLoop, WatchReportsReadableAndCanRemoveItself) {
  auto loop = platform::makeRunLoop();
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  int calls = 0;
  // The callback captures id by reference, so removeWatch receives the value watchFd returned
  // rather than this initial 0.
  platform::RunLoop::Id id = 0;
  id = loop->watchFd(fds[0], platform::RunLoop::kReadable, [&](unsigned ready) {
    ++calls;
    EXPECT_TRUE(ready & platform::RunLoop::kReadable);
    char c;
    ASSERT_EQ(read(fds[0], &c, 1), 1);
    loop->removeWatch(id);
    // Data still waiting must not call a removed watch again.
    ASSERT_EQ(write(fds[1], "y", 1), 1);
    // The 30 ms timer gives the loop time to see the second byte before quitting; calls staying at
    // 1 shows the removed watch was not invoked for it.
    loop->addTimer(30ms, [&] { loop->quit(); });
  });
  // A zero id would mean watchFd refused the watch.
  ASSERT_NE(id, 0u);
  ASSERT_EQ(write(fds[1], "x", 1), 1);
  loop->run();
  EXPECT_EQ(calls, 1);
  close(fds[0]);
  close(fds[1]);
}

TEST(RunLoop, PostFromAnotherThreadWakesTheLoop) {
  auto loop = platform::makeRunLoop();
  std::atomic<int> done{0};
  std::vector<std::thread> threads;
  // Four threads post 250 tasks each, 1000 in all, while the test thread runs the loop; the loop
  // must wake for posts that arrive while it waits.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 250; ++i) loop->post([&] { ++done; });
    });
  }
  EXPECT_TRUE(runUntil(*loop, [&] { return done == 1000; }, 10s));
  // Joined only after the loop has run, since the threads capture loop and done by reference.
  for (auto& t : threads) t.join();
}

TEST(RunLoop, QuitStopsBeforeTheRemainingTasksOfThePass) {
  auto loop = platform::makeRunLoop();
  int after = 0;
  // quit(3) in the first task must stop the pass before the second task, so after stays 0 and
  // quitting() still reports true once run() returns.
  loop->post([&] { loop->quit(3); });
  loop->post([&] { ++after; });
  EXPECT_EQ(loop->run(), 3);
  EXPECT_EQ(after, 0);
  EXPECT_TRUE(loop->quitting());
}

// Observer a removes b during the post of "N", so only a runs; c observes "Other" and is skipped;
// n.object is post's second argument, &c.
TEST(NotificationCenter, ObserversOfTheNameAreCalledInOrderAndCanLeaveDuringAPost) {
  platform::NotificationCenter center;
  std::vector<std::string> calls;
  int a = 0, b = 0, c = 0;
  center.addObserver(&a, "N", [&](const platform::Notification& n) {
    calls.push_back("a");
    EXPECT_EQ(n.object, &c);
    center.removeObserver(&b);  // b must not be called by this post
  });
  center.addObserver(&b, "N", [&](const platform::Notification&) { calls.push_back("b"); });
  center.addObserver(&c, "Other", [&](const platform::Notification&) { calls.push_back("c"); });
  center.post("N", &c);
  EXPECT_EQ(calls, (std::vector<std::string>{"a"}));
  // With a and b gone, "N" reaches nobody and "Other" reaches c, giving a then c.
  center.removeObserver(&a);
  center.post("N", nullptr);
  center.post("Other", nullptr);
  EXPECT_EQ(calls, (std::vector<std::string>{"a", "c"}));
}

}  // namespace
