#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace platform {

class RunLoop;

// Names one process for as long as it runs: the low half is its pid, the
// high half its start time, so that a later process given the same pid
// never has the same serial number. 0/0 names no process.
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

// /proc for serial numbers, pidfd watches on `loop` for the ends.
std::unique_ptr<ProcessManager> makeProcessManager(RunLoop& loop);

}  // namespace platform
