#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "platform/ProcessManager.h"
#include "platform/Processes.h"
#include "platform/RunLoop.h"

namespace platform {
namespace {

constexpr unsigned kPidBits = 22;
constexpr std::uint32_t kPidMask = (1u << kPidBits) - 1;
// The high half takes start times modulo this, plus one: 1 ... 2^31 - 1.
constexpr unsigned long long kHighRange = 0x7FFFFFFFULL;
// What is left of the low half (9 bits) for the rest of the start time.
constexpr unsigned long long kEpochs = 1ULL << (31 - kPidBits);

class LinuxProcessManager final : public ProcessManager {
 public:
  LinuxProcessManager(RunLoop& loop, StartTimeSource startTimes) : loop_(loop), startTimes_(std::move(startTimes)) {}

  ~LinuxProcessManager() override {
    for (auto& [psn, watch] : watches_) {
      loop_.removeWatch(watch.id);
      ::close(watch.fd);
    }
  }

  std::optional<ProcessSerialNumber> serialNumberOf(pid_t pid) const override {
    if (pid <= 0 || static_cast<std::uint32_t>(pid) > kPidMask) return std::nullopt;
    auto start = startTimes_(pid);
    if (!start) return std::nullopt;
    return serialNumberFor(pid, *start);
  }

  ProcessSerialNumber currentProcess() const override {
    return serialNumberOf(::getpid()).value_or(ProcessSerialNumber{0, static_cast<std::uint32_t>(::getpid())});
  }

  void setTerminationHandler(TerminationHandler handler) override { handler_ = std::move(handler); }

  void watchTermination(const ProcessSerialNumber& psn) override {
    if (psn == ProcessSerialNumber{} || watches_.count(key(psn))) return;
    pid_t pid = pidOf(psn);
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
  StartTimeSource startTimes_;
  TerminationHandler handler_;
  std::map<std::uint64_t, Watch> watches_;
};

}  // namespace

ProcessSerialNumber serialNumberFor(pid_t pid, unsigned long long startTime) {
  // NOTE: past 512 x (2^31 - 1) ticks of uptime the epoch stays at its last value, so
  // start times stop being told apart from there on.
  const unsigned long long epoch = std::min(startTime / kHighRange, kEpochs - 1);
  const auto high = static_cast<std::uint32_t>(startTime % kHighRange + 1);
  const auto low = static_cast<std::uint32_t>(epoch << kPidBits) | (static_cast<std::uint32_t>(pid) & kPidMask);
  return ProcessSerialNumber{high, low};
}

pid_t pidOf(const ProcessSerialNumber& psn) { return static_cast<pid_t>(psn.lowLongOfPSN & kPidMask); }

std::unique_ptr<ProcessManager> makeProcessManager(RunLoop& loop, StartTimeSource startTimes) {
  return std::make_unique<LinuxProcessManager>(loop, std::move(startTimes));
}

}  // namespace platform
