#pragma once

#include <functional>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/Processes.h"

namespace platform {

// Processes for unit tests: a settable process list, recorded calls, and
// settable results (per program, else the default).
class FakeProcesses : public Processes {
 public:
  struct Call {
    std::string program;
    std::vector<std::string> args;
    bool operator==(const Call&) const = default;
  };

  void setRunningProcesses(std::vector<RunningProcess> processes) { processes_ = std::move(processes); }
  // The result of runAndWait: nothing means "could not start / no normal exit".
  void setRunResult(std::optional<int> result) { defaultRun_ = result; }
  void setRunResult(const std::string& program, std::optional<int> result) { runByProgram_[program] = result; }
  // Runs instead of the canned result: the test plays the program.
  void onRun(std::function<std::optional<int>(const Call&)> play) { play_ = std::move(play); }
  void setSpawnResult(bool result) { defaultSpawn_ = result; }
  void setSpawnResult(const std::string& program, bool result) { spawnByProgram_[program] = result; }

  const std::vector<Call>& runCalls() const { return runCalls_; }
  const std::vector<Call>& spawnCalls() const { return spawnCalls_; }
  // The extra environment of each spawn call, in the same order ({} for spawn()).
  const std::vector<std::map<std::string, std::string>>& spawnEnvironments() const { return spawnEnvironments_; }

  std::vector<RunningProcess> runningProcesses() const override { return processes_; }
  std::optional<int> runAndWait(const std::string& program, const std::vector<std::string>& args) override;
  bool spawn(const std::string& program, const std::vector<std::string>& args) override;
  bool spawnWith(const std::string& program, const std::vector<std::string>& args,
                 const std::map<std::string, std::string>& extra) override;
  // Recorded with the spawn calls; pids count up from 4000 unless spawning fails.
  std::optional<pid_t> launch(const std::string& program, const std::vector<std::string>& args) override;

 private:
  std::vector<RunningProcess> processes_;
  std::optional<int> defaultRun_ = 0;
  bool defaultSpawn_ = true;
  std::map<std::string, std::optional<int>> runByProgram_;
  std::map<std::string, bool> spawnByProgram_;
  std::function<std::optional<int>(const Call&)> play_;
  std::vector<Call> runCalls_;
  std::vector<Call> spawnCalls_;
  std::vector<std::map<std::string, std::string>> spawnEnvironments_;
  pid_t nextPid_ = 4000;
};

}  // namespace platform
