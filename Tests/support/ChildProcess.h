#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

// A program started by a test, with its own environment and its output in
// files. The destructor kills and reaps it if it still runs.
class ChildProcess {
 public:
  // Throws std::runtime_error when the program cannot be started.
  ChildProcess(const std::string& program, const std::vector<std::string>& args,
               const std::map<std::string, std::string>& env, const std::string& outputDir,
               const std::string& stdinText = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  // The exit status once it has exited (-signal when killed), or nothing
  // when it still runs after `limit`.
  std::optional<int> wait(std::chrono::milliseconds limit);
  void kill();
  std::string output() const;  // stdout
  std::string errors() const;  // stderr

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
  std::string outPath_, errPath_;
};

std::string readWholeFile(const std::string& path);

// The processes whose program lies below `folder` (a path ending in '/')
// and, when `environmentEntry` ("NAME=value") is given, whose environment
// holds it. A program detached by a process that has ended already runs
// its own code, so this tells exactly what such a process started.
std::vector<pid_t> processesRunningFrom(const std::string& folder, const std::string& environmentEntry = "");
