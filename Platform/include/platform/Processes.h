#pragma once

#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace platform {

struct RunningProcess {
  pid_t pid = 0;
  std::string executablePath;
  std::optional<std::string> bundleIdentifier;  // of the bundle holding the executable
  // When it started, in clock ticks since boot: with the pid, it names one
  // process even after the pid is reused.
  std::optional<unsigned long long> startTime = std::nullopt;
};

// The start time of a live process (field 22 of /proc/PID/stat); nothing
// for a process that has gone or ended (a zombie).
std::optional<unsigned long long> processStartTime(pid_t pid);

// The processes of this machine, and starting new ones.
class Processes {
 public:
  virtual ~Processes() = default;
  virtual std::vector<RunningProcess> runningProcesses() const = 0;
  // Runs `program` with `args` (argv[1..]) and waits; the exit status, or
  // nothing when it could not be started or did not exit normally.
  virtual std::optional<int> runAndWait(const std::string& program,
                                        const std::vector<std::string>& args) = 0;
  // Starts `program` detached, without waiting; false when it could not start.
  virtual bool spawn(const std::string& program, const std::vector<std::string>& args) = 0;
  // Like spawn(), with `extra` variables added to the environment (replacing
  // those of the same names).
  virtual bool spawnWith(const std::string& program, const std::vector<std::string>& args,
                         const std::map<std::string, std::string>& extra) = 0;
  // Like spawn(), and tells the pid of the started program.
  virtual std::optional<pid_t> launch(const std::string& program, const std::vector<std::string>& args) = 0;
};

}  // namespace platform
