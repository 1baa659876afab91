/*
 * Records every run and spawn call and answers from results the test set.
 */
#include "FakeProcesses.h"

namespace platform {

std::optional<int> FakeProcesses::runAndWait(const std::string& program, const std::vector<std::string>& args) {
  runCalls_.push_back({program, args});
  // An onRun player overrides the per-program and default results; the call is recorded first
  // either way.
  if (play_) return play_(runCalls_.back());
  auto it = runByProgram_.find(program);
  return it != runByProgram_.end() ? it->second : defaultRun_;
}

bool FakeProcesses::spawn(const std::string& program, const std::vector<std::string>& args) {
  return spawnWith(program, args, {});
}

bool FakeProcesses::spawnWith(const std::string& program, const std::vector<std::string>& args,
                              const std::map<std::string, std::string>& extra) {
  // Call and environment go into parallel vectors, so index i of each describes the same spawn.
  spawnCalls_.push_back({program, args});
  spawnEnvironments_.push_back(extra);
  auto it = spawnByProgram_.find(program);
  return it != spawnByProgram_.end() ? it->second : defaultSpawn_;
}

std::optional<pid_t> FakeProcesses::launch(const std::string& program, const std::vector<std::string>& args) {
  // Going through spawn() records this as a spawn with an empty environment; a failed spawn
  // consumes no pid, e.g. 4000, failure, then 4001.
  if (!spawn(program, args)) return std::nullopt;
  return nextPid_++;
}

}  // namespace platform
