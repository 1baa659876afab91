/*
 * Runs a virtual clock: each step runs one posted task in post order, or else one due timer
 * ordered by due time then id; time moves only in advance().
 */
#include "FakeRunLoop.h"

namespace platform {

RunLoop::Id FakeRunLoop::addTimer(std::chrono::milliseconds delay, std::function<void()> fire) {
  Id id = ++lastId_;
  auto due = now_ + std::max(delay, std::chrono::milliseconds(0));
  timers_.emplace(id, Timer{due, std::move(fire)});
  // Keying on (due, id) fires timers due at the same time in creation order.
  queue_.emplace(std::make_pair(due, id), id);
  return id;
}

void FakeRunLoop::cancelTimer(Id id) {
  auto it = timers_.find(id);
  if (it == timers_.end()) return;
  queue_.erase(std::make_pair(it->second.due, id));
  timers_.erase(it);
}

bool FakeRunLoop::step() {
  if (!tasks_.empty()) {
    auto task = std::move(tasks_.front());
    tasks_.pop_front();
    task();
    return true;
  }
  if (!queue_.empty() && queue_.begin()->first.first <= now_) {
    Id id = queue_.begin()->second;
    queue_.erase(queue_.begin());
    // The timer leaves both maps before firing, so a callback that cancels its own id does
    // nothing.
    auto node = timers_.extract(id);
    node.mapped().fire();
    return true;
  }
  return false;
}

int FakeRunLoop::runUntilIdle(int limit) {
  int steps = 0;
  while (steps < limit && !quitting_ && step()) ++steps;
  return steps;
}

void FakeRunLoop::advance(std::chrono::milliseconds by) {
  auto target = now_ + by;
  runUntilIdle();
  // From 0 with timers at 100 and 250, advance(200) fires the first at now 100, skips the second,
  // then leaves now at 200.
  while (!quitting_ && !queue_.empty() && queue_.begin()->first.first <= target) {
    now_ = queue_.begin()->first.first;
    runUntilIdle();
  }
  now_ = target;
}

int FakeRunLoop::run() {
  quitting_ = false;
  runUntilIdle();
  return exitCode_;
}

void FakeRunLoop::quit(int code) {
  // The first exit code holds until run() clears the flag.
  if (quitting_) return;
  quitting_ = true;
  exitCode_ = code;
}

}  // namespace platform
