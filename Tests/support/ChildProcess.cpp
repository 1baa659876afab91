/*
 * Starts test programs with `posix_spawn`: stdin comes from a file written beforehand, and stdout
 * and stderr go to files under `outputDir`. `wait` polls until the child exits and caches the
 * status, `kill` and the destructor make sure no child outlives its object, and `output` and
 * `errors` re-read the files. `processesRunningFrom` finds processes by scanning /proc.
 */
#include "ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

std::string readWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  // An unreadable or missing file inserts nothing, so the result is an empty string.
  s << in.rdbuf();
  return s.str();
}

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           const std::map<std::string, std::string>& env, const std::string& outputDir,
                           const std::string& stdinText) {
  // A process-wide atomic counter gives every child distinct file names, even when children are
  // started from several threads; the third child, for example, uses `child3.out`.
  static std::atomic<int> counter{0};
  std::string stem = outputDir + "/child" + std::to_string(++counter);
  outPath_ = stem + ".out";
  errPath_ = stem + ".err";
  // Feeding stdin from a file means the child sees end of input right after the given text.
  std::string inPath = stem + ".in";
  {
    std::ofstream in(inPath, std::ios::binary);
    in << stdinText;
  }

  std::vector<std::string> argStrings{program};
  argStrings.insert(argStrings.end(), args.begin(), args.end());
  // These pointers point into `argStrings`, which must stay alive until the spawn; argv[0] is the
  // program path.
  std::vector<char*> argv;
  for (auto& a : argStrings) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envStrings;
  // The child gets only these entries, in the map's key order; nothing is inherited from the
  // test's environment.
  for (const auto& [k, v] : env) envStrings.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& e : envStrings) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Descriptors 0, 1 and 2 are opened in the child before the program runs; output files are
  // truncated on each start.
  posix_spawn_file_actions_addopen(&actions, 0, inPath.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // `posix_spawn`, unlike `posix_spawnp`, does not search PATH, so `program` must be a path.
  int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + program);
}

// Only a child whose status is not yet known is killed and then reaped, which keeps it from being
// left as a zombie.
ChildProcess::~ChildProcess() {
  if (!status_) {
    kill();
    wait(std::chrono::seconds(5));
  }
}

// Polls every 10 ms without blocking. The status is the exit code, or the negative signal number
// when killed (SIGKILL gives -9). It is cached, so later calls return it at once.
std::optional<int> ChildProcess::wait(std::chrono::milliseconds limit) {
  if (status_) return status_;
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
      return status_;
    }
    // A `waitpid` error, or the deadline passing, both give no value.
    if (r < 0 || std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void ChildProcess::kill() {
  // After the status is known the pid may already be reused, so no signal is sent then.
  if (!status_ && pid_ > 0) ::kill(pid_, SIGKILL);
}

std::string ChildProcess::output() const { return readWholeFile(outPath_); }
std::string ChildProcess::errors() const { return readWholeFile(errPath_); }

std::vector<pid_t> processesRunningFrom(const std::string& folder, const std::string& environmentEntry) {
  std::vector<pid_t> found;
  // Only all-digit names under /proc are process entries.
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::read_symlink(e.path() / "exe", ec);
    // The match is a plain string prefix, which is why `folder` should end in '/'. Processes whose
    // exe link cannot be read are skipped.
    if (ec || !exe.string().starts_with(folder)) continue;
    if (!environmentEntry.empty()) {
      const std::string environ = readWholeFile((e.path() / "environ").string());
      // The environ file separates entries with NUL bytes, so the entry is matched whole, either
      // after a NUL or at the very start.
      if (environ.find('\0' + environmentEntry + '\0') == std::string::npos &&
          !environ.starts_with(environmentEntry + '\0'))
        continue;
    }
    found.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return found;
}
