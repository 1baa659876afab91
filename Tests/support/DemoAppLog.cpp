/*
 * Answers questions about a demo application's log file, re-reading the whole file on each query,
 * and sends commands through per-process FIFOs in the control directory. `awaitInstance` waits
 * until the Nth started instance has also logged its control FIFO, and only then should `command`
 * write to it.
 */
#include "DemoAppLog.h"

#include <algorithm>
#include <fstream>
#include <regex>

#include "Eventually.h"

// A missing log yields no lines.
std::vector<std::string> DemoAppLog::lines() const {
  std::vector<std::string> out;
  std::ifstream in(logPath_);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Matches whole lines only, not substrings.
bool DemoAppLog::has(const std::string& line) const {
  auto all = lines();
  return std::find(all.begin(), all.end(), line) != all.end();
}

std::vector<pid_t> DemoAppLog::starts() const {
  std::vector<pid_t> pids;
  // A start line needs the pid followed by a space and more text; pids are returned in log order.
  static const std::regex started("started pid=([0-9]+) .*");
  for (const auto& line : lines()) {
    std::smatch m;
    if (std::regex_match(line, m, started)) pids.push_back(std::stoi(m[1]));
  }
  return pids;
}

std::string DemoAppLog::executableOf(pid_t pid) const {
  std::string prefix = "started pid=" + std::to_string(pid) + " exe=";
  for (const auto& line : lines()) {
    if (!line.starts_with(prefix)) continue;
    std::string rest = line.substr(prefix.size());
    // Returns the text between " exe=" and the last " args=", or the whole rest when there is no "
    // args=". An empty result means the pid was never logged as started.
    return rest.substr(0, rest.rfind(" args="));
  }
  return "";
}

pid_t DemoAppLog::awaitInstance(std::size_t index) const {
  pid_t pid = 0;
  // Retries until the Nth start exists and that instance has logged its control FIFO path, which
  // is built the same way `command` builds it.
  eventually([&] {
    auto pids = starts();
    if (pids.size() <= index) return false;
    pid = pids[index];
    return has("pid=" + std::to_string(pid) + " control " + controlDir_ + "/" + std::to_string(pid) + ".fifo");
  });
  return pid;
}

void DemoAppLog::command(pid_t pid, const std::string& text) const {
  // Opening a FIFO for writing blocks until a reader opens it, which is why the instance must have
  // announced its FIFO first.
  std::ofstream fifo(controlDir_ + "/" + std::to_string(pid) + ".fifo");
  fifo << text << "\n";
}

bool DemoAppLog::awaitLine(pid_t pid, const std::string& text) const {
  // Lines of an instance are prefixed "pid=N ", so the text must match the rest of the line
  // exactly.
  return eventually([&] { return has("pid=" + std::to_string(pid) + " " + text); });
}
