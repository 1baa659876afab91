/*
 * Checks Processes from the outside. runAndWait must return a program's exit status, or nothing
 * when it cannot start or dies by a signal. It must pass arguments without a shell and leave the
 * child no leaked descriptors or ignored signals. spawn must start a program detached from the
 * test's process, session and stdin, and must not wait for it. runningProcesses must report each
 * process's executable path and, for a program inside a bundle, its bundle identifier. Child and
 * awaitFile let tests start their own processes and wait for files that detached programs write
 * under a temporary name and rename into place.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "TempDir.h"
#include "platform/Services.h"
#include "platform/Processes.h"

// posix_spawn needs an environment to hand the child; environ gives it the test's own.
extern char** environ;

namespace platform {
namespace {

namespace fs = std::filesystem;

// A child of the test, killed and reaped however the test ends.
class Child {
 public:
  Child(const std::string& program, std::vector<std::string> args) {
    // args is taken by value, so the data() pointers point into this copy and stay valid through
    // the spawn call.
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // A failed spawn leaves pid_ at -1, which tests assert against and killAndReap skips.
    if (posix_spawn(&pid_, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
  }
  ~Child() { killAndReap(); }
  pid_t pid() const { return pid_; }
  void killAndReap() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    int status = 0;
    // waitpid is retried when a signal interrupts it, so an interruption does not leave the killed
    // child unreaped.
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    // Resetting pid_ makes a later call, such as the destructor's after an explicit one, do
    // nothing.
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Waits (bounded) for a file that a detached program writes.
std::optional<std::string> awaitFile(const std::string& path) {
  // Polls up to 1000 times at 10 ms, about 10 seconds. The writers rename a finished temporary
  // file into place, so once the path exists its content is complete.
  for (int i = 0; i < 1000; ++i) {
    if (fs::exists(path)) return readFile(path);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::nullopt;
}

TEST(ProcessesRunAndWait, ExitStatusOrNothing) {
  auto processes = makeProcesses();
  struct {
    const char* label;
    std::string program;
    std::vector<std::string> args;
    std::optional<int> expected;
  } cases[] = {
      {"exit 3", "/bin/sh", {"-c", "exit 3"}, 3},
      {"exit 0", "/bin/sh", {"-c", "exit 0"}, 0},
      {"no args", "/bin/true", {}, 0},
      {"killed by a signal", "/bin/sh", {"-c", "kill -KILL $$"}, std::nullopt},
      {"missing program", "/nonexistent/program", {}, std::nullopt},
      {"a folder", "/", {}, std::nullopt},
      {"no path search", "true", {}, std::nullopt},
  };
  // Death by a signal and a failure to start both give nothing. A bare name such as "true" is not
  // looked up in PATH, so it cannot start.
  for (const auto& c : cases) EXPECT_EQ(processes->runAndWait(c.program, c.args), c.expected) << c.label;
}

TEST(ProcessesRunAndWait, PassesTheArgumentsExactly) {
  auto processes = makeProcesses();
  // No shell in between: spaces, quotes, globs and empty arguments arrive as given.
  const std::string script = R"(test "$#" = 4 && test "$1" = "a b" && test "$2" = "*" && test "$3" = "" )"
                             R"(&& test "$4" = "'\"\$HOME" && test "$0" = "zero")";
  // With -c the word after the script becomes $0 and the rest $1 to $4; the script exits 0 only if
  // all four arrive unchanged.
  EXPECT_EQ(processes->runAndWait("/bin/sh", {"-c", script, "zero", "a b", "*", "", "'\"$HOME"}), 0);
  // Passing "a" and "b" as two words makes five arguments, so the same script exits 1.
  EXPECT_EQ(processes->runAndWait("/bin/sh", {"-c", script, "zero", "a", "b", "*", ""}), 1);
}

TEST(ProcessesRunAndWait, ChildrenInheritNoDescriptorsOrIgnoredSignals) {
  auto processes = makeProcesses();
  int leaky = open("/dev/null", O_RDONLY);  // deliberately without close-on-exec
  ASSERT_GE(leaky, 3);
  const std::string fd = std::to_string(leaky);
  // The child's /proc/self/fd must not list the descriptor opened here.
  EXPECT_EQ(processes->runAndWait("/bin/sh", {"-c", "test -e /proc/self/fd/" + fd}), 1);
  EXPECT_EQ(processes->runAndWait("/bin/sh", {"-c", "test -e /proc/self/fd/2"}), 0);  // the check can see
  close(leaky);

  // SIGPIPE ignored here (as network code does) is the default again in the child.
  struct sigaction ignore {}, old {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &old);
  // SigIgn in /proc/self/status is a hex mask with signal n at bit n-1. SIGPIPE, signal 13, is the
  // lowest bit of the fourth hex digit from the right, so an odd digit there means SIGPIPE is
  // ignored.
  const std::string pipeIgnored = "grep -q '^SigIgn:.*[13579bdf]...$' /proc/self/status";
  auto status = processes->runAndWait("/bin/sh", {"-c", pipeIgnored});
  auto control = processes->runAndWait("/bin/sh", {"-c", "trap '' PIPE; " + pipeIgnored});
  // The old disposition is restored before the EXPECTs, so a failure cannot leave SIGPIPE ignored
  // for later tests.
  sigaction(SIGPIPE, &old, nullptr);
  EXPECT_EQ(control, 0) << "the check cannot see an ignored SIGPIPE";
  EXPECT_EQ(status, 1) << "SIGPIPE still ignored in the child";
}

TEST(ProcessesSpawn, FailuresToStartAreReported) {
  TempDir dir;
  auto processes = makeProcesses();
  std::string notExecutable = dir.writeFile("plain.txt", "text");
  fs::permissions(notExecutable, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_FALSE(processes->spawn("/nonexistent/program", {}));
  EXPECT_FALSE(processes->spawn(notExecutable, {}));
  EXPECT_FALSE(processes->spawn(dir.path(), {}));
  int status = 0;
  // With WNOHANG, -1 with ECHILD means the test has no child at all, not even an exited one left
  // unreaped.
  EXPECT_EQ(waitpid(-1, &status, WNOHANG), -1) << "a child of ours remained";
  EXPECT_EQ(errno, ECHILD);
}

TEST(ProcessesSpawn, StartsDetachedWithNothingOfOurs) {
  TempDir dir;
  auto processes = makeProcesses();
  int leaky = open("/dev/zero", O_RDONLY);  // deliberately without close-on-exec
  ASSERT_GE(leaky, 3);
  const std::string out = dir / "out";
  // Reports its parent, session, whether our descriptor leaked and what stdin gives.
  const std::string script =
      "{ echo \"ppid=$PPID\"; echo \"sid=$(cut -d' ' -f6 /proc/$$/stat)\"; "
      "if [ -e /proc/$$/fd/" + std::to_string(leaky) + " ]; then echo leaked; else echo clean; fi; "
      "if read line; then echo \"stdin=data\"; else echo \"stdin=eof\"; fi; "
      "echo \"args=$1|$2\"; } > \"$0.tmp\" && mv \"$0.tmp\" \"$0\"";
  // Our stdin has data; the program's must not.
  int input[2];
  // Stdin is swapped for a pipe already holding a line only around the spawn call, and restored
  // right after it.
  ASSERT_EQ(pipe(input), 0);
  ASSERT_EQ(write(input[1], "data\n", 5), 5);
  close(input[1]);
  int savedStdin = dup(STDIN_FILENO);
  ASSERT_GE(savedStdin, 0);
  dup2(input[0], STDIN_FILENO);
  close(input[0]);
  // Under sh -c, out becomes $0 and "x y" and "*" become $1 and $2. The script writes its report
  // to "$0.tmp" and then renames it to out.
  bool started = processes->spawn("/bin/sh", {"-c", script, out, "x y", "*"});
  dup2(savedStdin, STDIN_FILENO);
  close(savedStdin);
  close(leaky);
  ASSERT_TRUE(started);

  int status = 0;
  // Neither the program nor any process started in between may remain a child of this test.
  EXPECT_EQ(waitpid(-1, &status, WNOHANG), -1) << "the program or the intermediate is still our child";
  EXPECT_EQ(errno, ECHILD);

  auto report = awaitFile(out);
  ASSERT_TRUE(report) << "the detached program did not run";
  // A parent pid equal to ours would mean the program is still our child.
  EXPECT_EQ(report->find("ppid=" + std::to_string(getpid()) + "\n"), std::string::npos) << *report;
  // Field 6 of /proc/PID/stat is the session id, and it must differ from ours.
  EXPECT_EQ(report->find("sid=" + std::to_string(getsid(0)) + "\n"), std::string::npos) << *report;
  EXPECT_NE(report->find("clean\n"), std::string::npos) << *report;
  EXPECT_NE(report->find("stdin=eof\n"), std::string::npos) << *report;
  EXPECT_NE(report->find("args=x y|*\n"), std::string::npos) << *report;
}

// spawn() returns while the program still runs: it does not wait for it.
TEST(ProcessesSpawn, DoesNotWaitForTheProgram) {
  TempDir dir;
  const std::string out = dir / "pid";
  ASSERT_TRUE(makeProcesses()->spawn(
      "/bin/sh", {"-c", "echo $$ > \"$0.tmp\" && mv \"$0.tmp\" \"$0\" && exec sleep 30", out}));
  auto pidText = awaitFile(out);
  ASSERT_TRUE(pidText);
  pid_t pid = static_cast<pid_t>(std::stol(*pidText));
  // The check guards the kill below: pid 0 would signal our own process group, and 1 is init.
  ASSERT_GT(pid, 1);
  // kill with signal 0 sends nothing and only tests that the process still exists.
  EXPECT_EQ(kill(pid, 0), 0) << "the program has already ended";
  kill(pid, SIGKILL);  // not our child: its new parent reaps it
}

class ProcessesRunning : public testing::Test {
 protected:
  TempDir dir;
  std::string exe;

  void SetUp() override {
    dir.writeFile("Sleeper.app/Contents/Info.plist",
                  "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleIdentifier</key>"
                  "<string>jp.co.orvo.Sleeper</string><key>CFBundleExecutable</key><string>x</string>"
                  "</dict></plist>");
    dir.makeDir("Sleeper.app/Contents/MacOS");
    // The temporary folder is made canonical so the expected path contains no symlinks, matching
    // the resolved path the process list reports.
    exe = fs::canonical(dir.path()).string() + "/Sleeper.app/Contents/MacOS/x";
    // The bundle's executable is a copy of /bin/sleep under the name the Info.plist gives, so
    // running it makes a long-lived process inside the bundle.
    fs::copy_file("/bin/sleep", exe);
    // owner_all replaces the permissions with read, write and execute for the owner only.
    fs::permissions(exe, fs::perms::owner_all);
  }

  static std::optional<RunningProcess> find(const std::vector<RunningProcess>& list, pid_t pid) {
    for (const auto& p : list) {
      if (p.pid == pid) return p;
    }
    return std::nullopt;
  }
};

TEST_F(ProcessesRunning, FindsABundledChildWithItsIdentifier) {
  Child child(exe, {"30"});
  ASSERT_GT(child.pid(), 0);
  auto processes = makeProcesses();
  auto list = processes->runningProcesses();

  auto found = find(list, child.pid());
  ASSERT_TRUE(found);
  EXPECT_EQ(found->executablePath, exe);
  EXPECT_EQ(found->bundleIdentifier, "jp.co.orvo.Sleeper");

  auto self = find(list, getpid());
  ASSERT_TRUE(self);
  EXPECT_EQ(self->executablePath, fs::read_symlink("/proc/self/exe").string());
  // The test binary is not inside a bundle, so it gets no identifier.
  EXPECT_EQ(self->bundleIdentifier, std::nullopt);

  child.killAndReap();
  // Once reaped, the child's pid is no longer listed.
  EXPECT_FALSE(find(processes->runningProcesses(), found->pid));
}

TEST_F(ProcessesRunning, DeletedExecutableKeepsItsPath) {
  Child child(exe, {"30"});
  ASSERT_GT(child.pid(), 0);
  // Only the executable is removed and the Info.plist stays. The running process must still be
  // reported under the path it started from, with its identifier.
  fs::remove(exe);
  auto found = find(makeProcesses()->runningProcesses(), child.pid());
  ASSERT_TRUE(found);
  EXPECT_EQ(found->executablePath, exe);
  EXPECT_EQ(found->bundleIdentifier, "jp.co.orvo.Sleeper");
}

}  // namespace
}  // namespace platform
