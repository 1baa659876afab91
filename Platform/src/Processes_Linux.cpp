#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <linux/close_range.h>

#include <cerrno>
#include <climits>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "platform/Bundle.h"
#include "platform/Services.h"
#include "platform/Processes.h"


namespace platform {

namespace {

// argv for exec: the program, then `args`, then the terminating null. The
// pointers refer into `program` and `args`, which must outlive the result.
std::vector<char*> makeArgv(const std::string& program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}

std::optional<int> waitForExit(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::nullopt;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return std::nullopt;
}

std::optional<pid_t> parsePid(std::string_view name) {
  if (name.empty() || name.size() > 9) return std::nullopt;
  pid_t pid = 0;
  for (char c : name) {
    if (c < '0' || c > '9') return std::nullopt;
    pid = pid * 10 + (c - '0');
  }
  return pid > 0 ? std::optional<pid_t>(pid) : std::nullopt;
}

std::optional<std::string> readLink(const std::string& path) {
  std::string buffer(PATH_MAX, '\0');
  // readlink truncates silently; grow until the target fits (bounded).
  for (int attempt = 0; attempt < 5; ++attempt) {
    ssize_t n = ::readlink(path.c_str(), buffer.data(), buffer.size());
    if (n < 0) return std::nullopt;
    if (static_cast<std::size_t>(n) < buffer.size()) {
      buffer.resize(static_cast<std::size_t>(n));
      return buffer;
    }
    buffer.resize(buffer.size() * 2);
  }
  return std::nullopt;
}

// Runs in the grandchild of spawn(), between fork and exec: only
// async-signal-safe calls. Reports errno through `errFd` on failure.
[[noreturn]] void execDetached(const char* program, char* const* argv, char* const* envp, int devNull, int errFd,
                               int maxFd) {
  auto fail = [&](int err) {
    ssize_t ignored = ::write(errFd, &err, sizeof err);
    (void)ignored;
    ::_exit(127);
  };
  if (::dup2(devNull, STDIN_FILENO) < 0) fail(errno);
  // Nothing of ours may survive the exec: mark every other descriptor.
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
    for (int fd = 3; fd < maxFd; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);  // errors for KILL/STOP: harmless
  ::execve(program, argv, envp);
  fail(errno);
  ::_exit(127);
}

// Reads until `size` bytes or the end; returns how many arrived.
std::size_t readFully(int fd, void* out, std::size_t size) {
  std::size_t got = 0;
  while (got < size) {
    ssize_t n = ::read(fd, static_cast<char*>(out) + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

class LinuxProcesses final : public Processes {
 public:
  // Children get `env`'s variables, not whatever this process has, so the
  // environment handed to the program's logic is the one its tools see.
  explicit LinuxProcesses(const Environment& env) {
    for (const auto& [name, value] : env.vars()) envStrings_.push_back(name + "=" + value);
    for (auto& e : envStrings_) envp_.push_back(e.data());
    envp_.push_back(nullptr);
  }

  std::vector<RunningProcess> runningProcesses() const override {
    std::vector<RunningProcess> result;
    std::unique_ptr<DIR, int (*)(DIR*)> proc(::opendir("/proc"), &::closedir);
    if (!proc) return result;
    // Info.plist of each bundle read once per call, however many of its processes run.
    std::map<std::string, std::optional<std::string>, std::less<>> identifiers;
    while (dirent* entry = ::readdir(proc.get())) {
      auto pid = parsePid(entry->d_name);
      if (!pid) continue;
      auto exe = readLink("/proc/" + std::string(entry->d_name) + "/exe");
      if (!exe || exe->empty()) continue;  // kernel threads, others' processes, gone meanwhile
      constexpr std::string_view kDeleted = " (deleted)";
      if (exe->size() > kDeleted.size() && std::string_view(*exe).substr(exe->size() - kDeleted.size()) == kDeleted) {
        exe->resize(exe->size() - kDeleted.size());
      }
      RunningProcess p;
      p.pid = *pid;
      if (auto bundlePath = Bundle::bundlePathForExecutable(*exe)) {
        auto it = identifiers.find(*bundlePath);
        if (it == identifiers.end()) {
          auto bundle = Bundle::open(*bundlePath);
          it = identifiers.emplace(*bundlePath, bundle ? bundle->bundleIdentifier() : std::nullopt).first;
        }
        p.bundleIdentifier = it->second;
      }
      p.executablePath = std::move(*exe);
      p.startTime = processStartTime(*pid);
      result.push_back(std::move(p));
    }
    return result;
  }

  std::optional<int> runAndWait(const std::string& program, const std::vector<std::string>& args) override {
    auto argv = makeArgv(program, args);
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) return std::nullopt;
    posix_spawnattr_t attr;
    if (posix_spawnattr_init(&attr) != 0) {
      posix_spawn_file_actions_destroy(&actions);
      return std::nullopt;
    }
    // Descriptors someone opened without close-on-exec must not leak into the child.
    bool ok = posix_spawn_file_actions_addclosefrom_np(&actions, 3) == 0;
    // Neither our blocked signals nor our ignored ones (SIGPIPE) are the child's business.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    ok = ok && posix_spawnattr_setsigmask(&attr, &none) == 0 && posix_spawnattr_setsigdefault(&attr, &all) == 0 &&
         posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0;
    pid_t pid = -1;
    int rc = ok ? posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), envp_.data()) : -1;
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return std::nullopt;
    return waitForExit(pid);
  }

  bool spawn(const std::string& program, const std::vector<std::string>& args) override {
    return launch(program, args).has_value();
  }

  bool spawnWith(const std::string& program, const std::vector<std::string>& args,
                 const std::map<std::string, std::string>& extra) override {
    std::vector<std::string> strings;
    for (const auto& e : envStrings_) {
      if (!extra.contains(e.substr(0, e.find('=')))) strings.push_back(e);
    }
    for (const auto& [name, value] : extra) strings.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& e : strings) envp.push_back(e.data());
    envp.push_back(nullptr);
    return launchWith(program, args, envp.data()).has_value();
  }

  // Double fork: the program is the child of an intermediate that exits at
  // once, so it is adopted by init (no zombie of ours) and in a session of
  // its own. A close-on-exec pipe carries an exec failure back to us; a
  // second pipe carries the program's pid from the intermediate.
  std::optional<pid_t> launch(const std::string& program, const std::vector<std::string>& args) override {
    return launchWith(program, args, envp_.data());
  }

 private:
  std::optional<pid_t> launchWith(const std::string& program, const std::vector<std::string>& args,
                                  char* const* envp) {
    // Everything the children need is prepared here: they may not allocate.
    auto argv = makeArgv(program, args);
    rlimit limit{};
    int maxFd = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < 65536
                    ? static_cast<int>(limit.rlim_cur)
                    : 65536;
    int devNull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (devNull < 0) return std::nullopt;
    int pipeFds[2];
    int pidFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
      ::close(devNull);
      return std::nullopt;
    }
    if (::pipe2(pidFds, O_CLOEXEC) != 0) {
      ::close(devNull);
      ::close(pipeFds[0]);
      ::close(pipeFds[1]);
      return std::nullopt;
    }
    pid_t middle = ::fork();
    if (middle == 0) {
      ::close(pipeFds[0]);
      ::close(pidFds[0]);
      ::setsid();
      pid_t child = ::_Fork();
      if (child == 0) execDetached(program.c_str(), argv.data(), envp, devNull, pipeFds[1], maxFd);
      if (child < 0) {
        int err = errno;
        ssize_t ignored = ::write(pipeFds[1], &err, sizeof err);
        (void)ignored;
        ::_exit(1);
      }
      ssize_t ignored = ::write(pidFds[1], &child, sizeof child);
      (void)ignored;
      ::_exit(0);
    }
    ::close(pipeFds[1]);
    ::close(pidFds[1]);
    ::close(devNull);
    if (middle < 0) {
      ::close(pipeFds[0]);
      ::close(pidFds[0]);
      return std::nullopt;
    }
    auto middleStatus = waitForExit(middle);
    // EOF without a word: the exec succeeded (the pipe closed with it).
    int err = 0;
    bool execFailed = readFully(pipeFds[0], &err, sizeof err) != 0;
    pid_t child = -1;
    bool havePid = readFully(pidFds[0], &child, sizeof child) == sizeof child;
    ::close(pipeFds[0]);
    ::close(pidFds[0]);
    if (middleStatus != 0 || execFailed || !havePid) return std::nullopt;
    return child;
  }

  std::vector<std::string> envStrings_;
  std::vector<char*> envp_;
};

}  // namespace

// The command name (field 2) may hold spaces and parentheses; the fields
// after it start behind its last ')'.
std::optional<unsigned long long> processStartTime(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!in || !std::getline(in, stat)) return std::nullopt;
  std::size_t close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(stat.substr(close + 1));
  std::string state;
  if (!(fields >> state) || state == "Z" || state == "X") return std::nullopt;  // ended already
  std::string field;
  for (int i = 4; i <= 21; ++i) {
    if (!(fields >> field)) return std::nullopt;
  }
  unsigned long long start = 0;
  if (!(fields >> start)) return std::nullopt;
  return start;
}

std::unique_ptr<Processes> makeProcesses(const Environment& env) { return std::make_unique<LinuxProcesses>(env); }

std::unique_ptr<Processes> makeProcesses() { return makeProcesses(Environment::fromProcess()); }

}  // namespace platform
