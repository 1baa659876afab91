#pragma once

#include <deque>
#include <map>
#include <unordered_map>

#include "platform/RunLoop.h"

namespace platform {

// A run loop on a virtual clock for unit tests. Nothing runs until the test
// says so: runUntilIdle() runs posted tasks and due timers, advance() moves
// the clock. Descriptor watches are recorded but never fire.
class FakeRunLoop final : public RunLoop {
 public:
  void post(std::function<void()> task) override { tasks_.push_back(std::move(task)); }
  Id addTimer(std::chrono::milliseconds delay, std::function<void()> fire) override;
  void cancelTimer(Id id) override;
  Id watchFd(int, unsigned, std::function<void(unsigned)>) override { return ++lastId_; }
  void updateWatch(Id, unsigned) override {}
  void removeWatch(Id) override {}
  int run() override;
  void quit(int code) override;
  bool quitting() const override { return quitting_; }

  // Runs tasks and due timers until none is left (at most `limit` steps);
  // returns the number of steps taken.
  int runUntilIdle(int limit = 10000);
  void advance(std::chrono::milliseconds by);
  std::chrono::milliseconds now() const { return now_; }
  size_t pendingTasks() const { return tasks_.size(); }
  size_t pendingTimers() const { return timers_.size(); }
  int exitCode() const { return exitCode_; }

 private:
  struct Timer {
    std::chrono::milliseconds due;
    std::function<void()> fire;
  };
  bool step();
  std::chrono::milliseconds now_{0};
  Id lastId_ = 0;
  bool quitting_ = false;
  int exitCode_ = 0;
  std::deque<std::function<void()>> tasks_;
  std::unordered_map<Id, Timer> timers_;
  std::map<std::pair<std::chrono::milliseconds, Id>, Id> queue_;
};

}  // namespace platform
