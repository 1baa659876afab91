#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace platform {

// The main run loop of a single-threaded program.
//
// Anatomy of one pass:
//   1. every task posted before the pass began runs, in posting order;
//   2. timers whose deadline has passed fire, earliest first;
//   3. the loop sleeps until a watched descriptor is ready, the next timer is
//      due or another thread posts a task, then dispatches the ready watches.
// Tasks posted while a pass runs run in the next pass ("the next pass of the
// run loop"). Everything runs on the thread that called run(); post() alone
// may be called from any thread. Callbacks may add or remove timers and
// watches, including their own.
class RunLoop {
 public:
  using Id = std::uint64_t;
  using Clock = std::chrono::steady_clock;
  enum Events : unsigned { kReadable = 1, kWritable = 2, kError = 4 };

  virtual ~RunLoop() = default;

  virtual void post(std::function<void()> task) = 0;
  // One-shot timer; the returned id stays unique for the loop's life.
  virtual Id addTimer(std::chrono::milliseconds delay, std::function<void()> fire) = 0;
  virtual void cancelTimer(Id id) = 0;
  // Level-triggered watch of `fd` for `events`; kError is always reported.
  virtual Id watchFd(int fd, unsigned events, std::function<void(unsigned ready)> onReady) = 0;
  virtual void updateWatch(Id id, unsigned events) = 0;
  virtual void removeWatch(Id id) = 0;

  // Runs passes until quit(); returns the code given to quit().
  virtual int run() = 0;
  virtual void quit(int code = 0) = 0;
  virtual bool quitting() const = 0;
};

}  // namespace platform
