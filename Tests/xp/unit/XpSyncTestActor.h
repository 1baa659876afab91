#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "XpErr.h"

namespace xptest {

using namespace std::chrono_literals;

// Every wait for another thread ends after this, so a fault fails the test
// instead of hanging it.
constexpr auto kBound = 10s;
// How long a call must stay unfinished to count as waiting.
constexpr auto kStillWaiting = 200ms;

// A thread that runs the calls posted to it one after the other, so that a
// test can act as several threads, each keeping its identity (the per-thread
// records of the locks depend on it). A call that never returns makes the
// destructor give the thread up instead of hanging; everything the thread
// uses lives in shared state, and the calls must hold what they use (a
// shared_ptr) for the same reason.
class Actor {
 public:
  Actor() : shared_(std::make_shared<Shared>()) {
    done_ = shared_->finished.get_future();
    thread_ = std::thread([shared = shared_] { run(*shared); });
  }

  ~Actor() {
    {
      std::lock_guard<std::mutex> hold(shared_->mutex);
      shared_->stop = true;
    }
    shared_->wake.notify_one();
    if (done_.wait_for(kBound) == std::future_status::ready) {
      thread_.join();
    } else {
      thread_.detach();
    }
  }

  Actor(const Actor&) = delete;
  Actor& operator=(const Actor&) = delete;

  std::shared_future<XpErr> post(std::function<XpErr()> call) {
    std::packaged_task<XpErr()> task(std::move(call));
    std::shared_future<XpErr> result = task.get_future().share();
    {
      std::lock_guard<std::mutex> hold(shared_->mutex);
      shared_->tasks.push_back(std::move(task));
    }
    shared_->wake.notify_one();
    return result;
  }

  // Runs the call and waits for its result, kBound at most (0xFFFFFFFF,
  // which is no XpErr, when it did not finish).
  XpErr call(std::function<XpErr()> fn) {
    std::shared_future<XpErr> result = post(std::move(fn));
    if (result.wait_for(kBound) != std::future_status::ready) return 0xFFFFFFFFu;
    return result.get();
  }

 private:
  struct Shared {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::packaged_task<XpErr()>> tasks;
    bool stop = false;
    std::promise<void> finished;
  };

  static void run(Shared& shared) {
    for (;;) {
      std::packaged_task<XpErr()> task;
      {
        std::unique_lock<std::mutex> hold(shared.mutex);
        shared.wake.wait(hold, [&] { return shared.stop || !shared.tasks.empty(); });
        if (shared.tasks.empty()) break;
        task = std::move(shared.tasks.front());
        shared.tasks.pop_front();
      }
      task();
    }
    shared.finished.set_value();
  }

  std::shared_ptr<Shared> shared_;
  std::future<void> done_;
  std::thread thread_;
};

// A result that has not come within kStillWaiting: the call is waiting.
inline bool stillWaiting(const std::shared_future<XpErr>& result) {
  return result.wait_for(kStillWaiting) == std::future_status::timeout;
}

// The result of a call that must finish; 0xFFFFFFFF if it did not.
inline XpErr finished(const std::shared_future<XpErr>& result) {
  if (result.wait_for(kBound) != std::future_status::ready) return 0xFFFFFFFFu;
  return result.get();
}

}  // namespace xptest
