#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// The demo application's log (TSL_DEMO_APP_LOG) and its command FIFOs
// (TSL_DEMO_APP_CONTROL_DIR), as tests read and drive them.
class DemoAppLog {
 public:
  DemoAppLog(std::string logPath, std::string controlDir)
      : logPath_(std::move(logPath)), controlDir_(std::move(controlDir)) {}

  std::vector<std::string> lines() const;
  bool has(const std::string& line) const;
  // The pid of every start, in order.
  std::vector<pid_t> starts() const;
  // The executable of the start of `pid`, or "".
  std::string executableOf(pid_t pid) const;
  // Waits (bounded) until start number `index` (0: the first) takes
  // commands; its pid, or 0.
  pid_t awaitInstance(std::size_t index) const;
  // Sends one command line to the instance's FIFO.
  void command(pid_t pid, const std::string& text) const;
  // "pid=N " + text is in the log, waiting up to 15 s.
  bool awaitLine(pid_t pid, const std::string& text) const;

 private:
  std::string logPath_;
  std::string controlDir_;
};
