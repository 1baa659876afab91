#pragma once

#include <algorithm>
#include <map>
#include <vector>

#include "platform/ProcessManager.h"
#include "platform/RunLoop.h"

namespace platform {

// ProcessManager for unit tests: the processes that run are those the test
// gave a serial number, and the test says when one ends (end()). As with
// the real one, watching a process that does not run reports it ended on
// the next pass of `loop`.
class FakeProcessManager final : public ProcessManager {
 public:
  explicit FakeProcessManager(RunLoop& loop) : loop_(loop) {}

  void setSerialNumber(pid_t pid, ProcessSerialNumber psn) { serials_[pid] = psn; }
  void forget(pid_t pid) { serials_.erase(pid); }
  // The end of a process: it no longer runs, and the handler hears of it
  // when the process was watched, like a real watch.
  void end(const ProcessSerialNumber& psn) {
    std::erase_if(serials_, [&](const auto& entry) { return entry.second == psn; });
    auto it = std::find(watched_.begin(), watched_.end(), psn);
    if (it == watched_.end()) return;
    watched_.erase(it);
    if (handler_) handler_(psn);
  }
  // An event for any process, watched or not (the handler must sort it out).
  void deliver(const ProcessSerialNumber& psn) {
    if (handler_) handler_(psn);
  }
  const std::vector<ProcessSerialNumber>& watched() const { return watched_; }
  bool hasHandler() const { return static_cast<bool>(handler_); }

  std::optional<ProcessSerialNumber> serialNumberOf(pid_t pid) const override {
    auto it = serials_.find(pid);
    if (it == serials_.end()) return std::nullopt;
    return it->second;
  }
  ProcessSerialNumber currentProcess() const override { return {7, 7}; }
  void setTerminationHandler(TerminationHandler handler) override { handler_ = std::move(handler); }
  void watchTermination(const ProcessSerialNumber& psn) override {
    if (psn == ProcessSerialNumber{}) return;
    if (std::find(watched_.begin(), watched_.end(), psn) != watched_.end()) return;
    watched_.push_back(psn);
    if (!runs(psn)) loop_.post([this, psn] { end(psn); });
  }

 private:
  bool runs(const ProcessSerialNumber& psn) const {
    return std::any_of(serials_.begin(), serials_.end(), [&](const auto& entry) { return entry.second == psn; });
  }

  RunLoop& loop_;
  std::map<pid_t, ProcessSerialNumber> serials_;
  std::vector<ProcessSerialNumber> watched_;
  TerminationHandler handler_;
};

}  // namespace platform
