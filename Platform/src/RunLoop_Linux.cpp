/*
 * Runs a single-threaded event loop on Linux epoll. Each pass runs the tasks posted so far, then
 * fires due timers, then waits in epoll_wait for descriptor readiness until the next timer or a
 * new post. post() alone takes a mutex and may be called from other threads; it wakes the wait
 * through an eventfd registered under id 0. Timers and watches draw ids from one counter that
 * starts at 1, so 0 is free to tag the wake-up descriptor and to mark a failed watchFd.
 */
#include "platform/RunLoop.h"
#include "platform/Services.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <unordered_map>
#include <vector>

namespace platform {
namespace {

unsigned toEpoll(unsigned events) {
  unsigned e = 0;
  // EPOLLRDHUP is requested with reads so that a peer closing its write side also wakes a reader.
  if (events & RunLoop::kReadable) e |= EPOLLIN | EPOLLRDHUP;
  if (events & RunLoop::kWritable) e |= EPOLLOUT;
  return e;
}

unsigned fromEpoll(unsigned e) {
  unsigned events = 0;
  // A hang-up reports both readable and error, so a reader still gets to see the end of the
  // stream.
  if (e & (EPOLLIN | EPOLLRDHUP | EPOLLHUP)) events |= RunLoop::kReadable;
  if (e & EPOLLOUT) events |= RunLoop::kWritable;
  if (e & (EPOLLERR | EPOLLHUP)) events |= RunLoop::kError;
  return events;
}

class EpollRunLoop final : public RunLoop {
 public:
  EpollRunLoop() {
    epoll_ = epoll_create1(EPOLL_CLOEXEC);
    wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (epoll_ < 0 || wake_ < 0) throw std::runtime_error(std::string("run loop: ") + std::strerror(errno));
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = 0;  // id 0 is the wake-up descriptor
    epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &ev);
  }
  ~EpollRunLoop() override {
    close(wake_);
    close(epoll_);
  }

  void post(std::function<void()> task) override {
    {
      std::lock_guard lock(postMutex_);
      // The task is queued under the lock before the write, so a pass woken by the write always
      // finds it.
      posted_.push_back(std::move(task));
    }
    std::uint64_t one = 1;
    // A full counter already means "wake up"; nothing to do on EAGAIN.
    [[maybe_unused]] ssize_t n = write(wake_, &one, sizeof one);
  }

  Id addTimer(std::chrono::milliseconds delay, std::function<void()> fire) override {
    Id id = ++lastId_;
    // Negative delays become zero.
    auto due = Clock::now() + std::max(delay, std::chrono::milliseconds(0));
    timers_.emplace(id, Timer{due, std::move(fire)});
    // Keying on the due time plus the id keeps equal due times apart and fires them in the order
    // they were added.
    queue_.emplace(std::make_pair(due, id), id);
    return id;
  }

  void cancelTimer(Id id) override {
    auto it = timers_.find(id);
    // Unknown ids, including timers that already fired, are ignored.
    if (it == timers_.end()) return;
    queue_.erase(std::make_pair(it->second.due, id));
    timers_.erase(it);
  }

  Id watchFd(int fd, unsigned events, std::function<void(unsigned)> onReady) override {
    Id id = ++lastId_;
    epoll_event ev{};
    ev.events = toEpoll(events);
    ev.data.u64 = id;
    // On failure nothing is stored and 0 is returned, an id no watch ever gets.
    if (epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev) != 0) return 0;
    watches_.emplace(id, std::make_shared<Watch>(Watch{fd, std::move(onReady)}));
    return id;
  }

  void updateWatch(Id id, unsigned events) override {
    auto it = watches_.find(id);
    if (it == watches_.end()) return;
    epoll_event ev{};
    ev.events = toEpoll(events);
    ev.data.u64 = id;
    epoll_ctl(epoll_, EPOLL_CTL_MOD, it->second->fd, &ev);
  }

  void removeWatch(Id id) override {
    auto it = watches_.find(id);
    if (it == watches_.end()) return;
    // The descriptor may already be closed; the kernel then dropped it.
    epoll_ctl(epoll_, EPOLL_CTL_DEL, it->second->fd, nullptr);
    watches_.erase(it);
  }

  int run() override {
    // Reset so the loop can run again after an earlier quit.
    quitting_ = false;
    while (!quitting_) pass();
    return exitCode_;
  }

  void quit(int code) override {
    // Only the first quit sets the exit code.
    if (quitting_) return;
    quitting_ = true;
    exitCode_ = code;
  }

  bool quitting() const override { return quitting_; }

 private:
  struct Timer {
    Clock::time_point due;
    std::function<void()> fire;
  };
  struct Watch {
    int fd;
    std::function<void(unsigned)> onReady;
  };

  void pass() {
    std::deque<std::function<void()>> tasks;
    {
      std::lock_guard lock(postMutex_);
      // Swapping the batch out under the lock lets tasks post more work without deadlock; that
      // work lands in posted_ for the next pass.
      tasks.swap(posted_);
    }
    for (auto& task : tasks) {
      if (quitting_) return;
      task();
    }

    auto now = Clock::now();
    while (!quitting_ && !queue_.empty() && queue_.begin()->first.first <= now) {
      Id id = queue_.begin()->second;
      queue_.erase(queue_.begin());
      // Extracted before firing, so the callback may cancel its own id or add timers without
      // touching a live entry.
      auto node = timers_.extract(id);
      node.mapped().fire();
    }
    if (quitting_) return;

    // Wait without limit by default, and not at all when tasks were posted during this pass.
    int timeout = -1;
    {
      std::lock_guard lock(postMutex_);
      if (!posted_.empty()) timeout = 0;
    }
    if (timeout != 0 && !queue_.empty()) {
      auto wait = queue_.begin()->first.first - Clock::now();
      // Rounded up so the loop does not wake just before the timer and spin: 1.2 ms left waits 2
      // ms. An overdue timer gives 0, and the wait is capped at one day.
      auto ms = std::chrono::ceil<std::chrono::milliseconds>(wait).count();
      timeout = static_cast<int>(std::clamp<long long>(ms, 0, 24 * 3600 * 1000));
    }

    epoll_event events[64];
    int n = epoll_wait(epoll_, events, 64, timeout);
    if (n < 0) {
      // An interrupted wait just ends the pass; the next pass recomputes the timeout.
      if (errno == EINTR) return;
      throw std::runtime_error(std::string("epoll_wait: ") + std::strerror(errno));
    }
    for (int i = 0; i < n && !quitting_; ++i) {
      Id id = events[i].data.u64;
      if (id == 0) {
        std::uint64_t count;
        // Reading resets the eventfd counter so the next wait blocks again.
        [[maybe_unused]] ssize_t r = read(wake_, &count, sizeof count);
        continue;
      }
      auto it = watches_.find(id);
      if (it == watches_.end()) continue;  // removed by an earlier callback
      // Copying the shared pointer keeps the callback alive even if it removes its own watch.
      auto watch = it->second;             // keep alive while it runs
      watch->onReady(fromEpoll(events[i].events));
    }
  }

  int epoll_ = -1;
  int wake_ = -1;
  Id lastId_ = 0;
  bool quitting_ = false;
  int exitCode_ = 0;
  std::mutex postMutex_;
  std::deque<std::function<void()>> posted_;
  std::unordered_map<Id, Timer> timers_;
  std::map<std::pair<Clock::time_point, Id>, Id> queue_;
  std::unordered_map<Id, std::shared_ptr<Watch>> watches_;
};

}  // namespace

std::unique_ptr<RunLoop> makeRunLoop() { return std::make_unique<EpollRunLoop>(); }

}  // namespace platform
