#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "platform/Processes.h"

namespace platform {

class RunLoop;

// Names one process for as long as it runs: its pid and its start time,
// so that a later process given the same pid never has the same serial
// number. 0/0 names no process.
struct ProcessSerialNumber {
  std::uint32_t highLongOfPSN = 0;
  std::uint32_t lowLongOfPSN = 0;
  bool operator==(const ProcessSerialNumber&) const = default;
};

// Serial numbers of processes, and word of their end.
class ProcessManager {
 public:
  using TerminationHandler = std::function<void(const ProcessSerialNumber& ended)>;

  virtual ~ProcessManager() = default;
  // None when no process with this pid runs.
  virtual std::optional<ProcessSerialNumber> serialNumberOf(pid_t pid) const = 0;
  virtual ProcessSerialNumber currentProcess() const = 0;
  // The handler is called on the run loop once for each watched process
  // that ends, with its serial number.
  virtual void setTerminationHandler(TerminationHandler handler) = 0;
  // Asks for word of the end of this process. A process that no longer
  // runs (or never did) is reported ended on the next pass of the run loop;
  // 0/0 and a process already watched are ignored.
  virtual void watchTermination(const ProcessSerialNumber& psn) = 0;
};

// When a process started, in clock ticks since boot; none when it does not run.
using StartTimeSource = std::function<std::optional<unsigned long long>(pid_t)>;

// The serial number of the process `pid` that started at `startTime`. Both
// halves stay below 2^31, since the watcher reads them as signed 32-bit
// decimals: the low half is the pid (below 2^22, the kernel's limit) with
// the start time's high bits above it, the high half the rest of the start
// time plus one (never 0). Distinct for distinct start times of one pid
// for 512 x (2^31 - 1) ticks of uptime (over three centuries at 100 ticks
// a second).
ProcessSerialNumber serialNumberFor(pid_t pid, unsigned long long startTime);
// The pid a serial number names.
pid_t pidOf(const ProcessSerialNumber& psn);

// /proc for serial numbers (start times from `startTimes`), pidfd watches
// on `loop` for the ends.
std::unique_ptr<ProcessManager> makeProcessManager(RunLoop& loop, StartTimeSource startTimes = processStartTime);

}  // namespace platform
