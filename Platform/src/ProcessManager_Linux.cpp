#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "platform/ProcessManager.h"
#include "platform/Processes.h"
#include "platform/RunLoop.h"

namespace platform {
namespace {

class LinuxProcessManager final : public ProcessManager {
 public:
  explicit LinuxProcessManager(RunLoop& loop) : loop_(loop) {}

  ~LinuxProcessManager() override {
    for (auto& [psn, watch] : watches_) {
      loop_.removeWatch(watch.id);
      ::close(watch.fd);
    }
  }

  std::optional<ProcessSerialNumber> serialNumberOf(pid_t pid) const override {
    if (pid <= 0) return std::nullopt;
    auto start = processStartTime(pid);
    if (!start) return std::nullopt;
    // +1: a process started in the very first tick still gets a non-zero half.
    return ProcessSerialNumber{static_cast<std::uint32_t>(*start + 1), static_cast<std::uint32_t>(pid)};
  }

  ProcessSerialNumber currentProcess() const override {
    return serialNumberOf(::getpid()).value_or(ProcessSerialNumber{0, static_cast<std::uint32_t>(::getpid())});
  }

  void setTerminationHandler(TerminationHandler handler) override { handler_ = std::move(handler); }

  void watchTermination(const ProcessSerialNumber& psn) override {
    if (psn == ProcessSerialNumber{} || watches_.count(key(psn))) return;
    auto pid = static_cast<pid_t>(psn.lowLongOfPSN);
    int fd = pid > 0 ? static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)) : -1;
    // Checked after opening, so that the descriptor surely refers to the
    // process the serial number names and not to a later one with its pid.
    if (fd < 0 || serialNumberOf(pid) != psn) {
      if (fd >= 0) ::close(fd);
      loop_.post([this, psn] { report(psn); });
      return;
    }
    RunLoop::Id id = loop_.watchFd(fd, RunLoop::kReadable, [this, psn](unsigned) { ended(psn); });
    watches_.emplace(key(psn), Watch{fd, id});
  }

 private:
  struct Watch {
    int fd;
    RunLoop::Id id;
  };

  static std::uint64_t key(const ProcessSerialNumber& psn) {
    return static_cast<std::uint64_t>(psn.highLongOfPSN) << 32 | psn.lowLongOfPSN;
  }

  // By value: removing the watch destroys the callback that holds `psn`.
  void ended(ProcessSerialNumber psn) {
    auto it = watches_.find(key(psn));
    if (it == watches_.end()) return;
    loop_.removeWatch(it->second.id);
    ::close(it->second.fd);
    watches_.erase(it);
    report(psn);
  }

  void report(const ProcessSerialNumber& psn) {
    if (handler_) handler_(psn);
  }

  RunLoop& loop_;
  TerminationHandler handler_;
  std::map<std::uint64_t, Watch> watches_;
};

}  // namespace

std::unique_ptr<ProcessManager> makeProcessManager(RunLoop& loop) {
  return std::make_unique<LinuxProcessManager>(loop);
}

}  // namespace platform
