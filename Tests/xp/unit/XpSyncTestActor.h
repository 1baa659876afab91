#pragma once

#include <chrono>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "ThreadState.h"

#include "XpErr.h"

namespace xptest {

using namespace std::chrono_literals;

// Every wait for another thread ends after this, so a fault fails the test
// instead of hanging it.
constexpr auto kBound = 10s;

// A thread that runs the calls posted to it one after the other, so that a
// test can act as several threads, each keeping its identity (the per-thread
// records of the locks depend on it). A call that never returns makes the
// destructor give the thread up instead of hanging; everything the thread
// uses lives in shared state, and the calls must hold what they use (a
// shared_ptr) for the same reason.
class Actor {
  struct Shared;

 public:
  // The result of a posted call, knowing the thread that runs it.
  class Result : public std::shared_future<XpErr> {
   public:
    Result(std::shared_future<XpErr> future, std::shared_ptr<Shared> shared, std::uint64_t number)
        : std::shared_future<XpErr>(std::move(future)), shared_(std::move(shared)), number_(number) {}
    // Whether the call has begun and now sleeps in the kernel, unfinished:
    // it waits. Polled for at most kBound.
    bool waiting() const {
      const auto deadline = std::chrono::steady_clock::now() + kBound;
      while (std::chrono::steady_clock::now() < deadline) {
        if (wait_for(0s) == std::future_status::ready) return false;
        if (shared_->running.load() == number_ && awaitAsleep(shared_->tid.load(), -1, 10ms)) {
          return wait_for(0s) != std::future_status::ready;
        }
      }
      return false;
    }

   private:
    std::shared_ptr<Shared> shared_;
    std::uint64_t number_;
  };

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

  Result post(std::function<XpErr()> call) {
    std::packaged_task<XpErr()> task(std::move(call));
    std::shared_future<XpErr> result = task.get_future().share();
    std::uint64_t number = 0;
    {
      std::lock_guard<std::mutex> hold(shared_->mutex);
      number = ++shared_->posted;
      shared_->tasks.push_back({number, std::move(task)});
    }
    shared_->wake.notify_one();
    return Result(result, shared_, number);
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
    std::deque<std::pair<std::uint64_t, std::packaged_task<XpErr()>>> tasks;
    std::uint64_t posted = 0;
    std::atomic<std::uint64_t> running{0};  // the call under way, 0 between calls
    std::atomic<pid_t> tid{0};
    bool stop = false;
    std::promise<void> finished;
  };

  static void run(Shared& shared) {
    shared.tid = currentThreadId();
    for (;;) {
      std::pair<std::uint64_t, std::packaged_task<XpErr()>> task;
      {
        std::unique_lock<std::mutex> hold(shared.mutex);
        shared.wake.wait(hold, [&] { return shared.stop || !shared.tasks.empty(); });
        if (shared.tasks.empty()) break;
        task = std::move(shared.tasks.front());
        shared.tasks.pop_front();
      }
      shared.running = task.first;
      task.second();
      shared.running = 0;
    }
    shared.finished.set_value();
  }

  std::shared_ptr<Shared> shared_;
  std::future<void> done_;
  std::thread thread_;
};

// The call has begun and sleeps in the kernel without a result: it waits.
inline bool stillWaiting(const Actor::Result& result) { return result.waiting(); }

// The result of a call that must finish; 0xFFFFFFFF if it did not.
inline XpErr finished(const std::shared_future<XpErr>& result) {
  if (result.wait_for(kBound) != std::future_status::ready) return 0xFFFFFFFFu;
  return result.get();
}

}  // namespace xptest
