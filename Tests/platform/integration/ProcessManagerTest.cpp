/*
 * Checks ProcessManager and the serial numbers it hands out. A serial number names one running
 * process through its pid and its start time, so a reused pid gets a different number. The fixture
 * makes a run loop before the manager built on it and collects every termination the manager
 * reports. Tests drive the loop with runUntil until the expected reports arrive or a timeout
 * passes. serialNumberFor is also checked directly over long uptimes, as is Processes::launch
 * returning the pid of the program it detaches.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <thread>

#include "ChildProcess.h"
#include "RunLoopDriver.h"
#include "TempDir.h"
#include "platform/ProcessManager.h"
#include "platform/Processes.h"
#include "platform/Services.h"

namespace {

using namespace std::chrono_literals;
using platform::ProcessSerialNumber;

class ProcessManagerTest : public testing::Test {
 protected:
  ProcessManagerTest() {
    manager->setTerminationHandler([this](const ProcessSerialNumber& psn) { ended.push_back(psn); });
  }

  TempDir temp;
  // Declared before manager, so the loop is constructed first and destroyed last, outliving the
  // manager made with it.
  std::unique_ptr<platform::RunLoop> loop = platform::makeRunLoop();
  std::unique_ptr<platform::ProcessManager> manager = platform::makeProcessManager(*loop);
  std::vector<ProcessSerialNumber> ended;
};

TEST_F(ProcessManagerTest, SerialNumbersNameRunningProcessesOnly) {
  auto self = manager->currentProcess();
  EXPECT_EQ(platform::pidOf(self), ::getpid());
  EXPECT_NE(self.highLongOfPSN, 0u);
  EXPECT_EQ(manager->serialNumberOf(::getpid()), self);

  ChildProcess child("/bin/sleep", {"30"}, {}, temp.makeDir("a"));
  auto psn = manager->serialNumberOf(child.pid());
  ASSERT_TRUE(psn);
  EXPECT_EQ(platform::pidOf(*psn), child.pid());
  EXPECT_EQ(manager->serialNumberOf(child.pid()), psn);  // stable while it runs
  child.kill();
  child.wait(5s);
  // Once the child is killed and reaped its pid names no process, so no number is given; pids 0
  // and -1 get none either.
  EXPECT_FALSE(manager->serialNumberOf(child.pid()));
  EXPECT_FALSE(manager->serialNumberOf(0));
  EXPECT_FALSE(manager->serialNumberOf(-1));
}

TEST_F(ProcessManagerTest, EndOfAWatchedProcessIsReportedOnce) {
  ChildProcess child("/bin/sleep", {"30"}, {}, temp.makeDir("a"));
  ChildProcess bystander("/bin/sleep", {"30"}, {}, temp.makeDir("b"));
  auto psn = *manager->serialNumberOf(child.pid());
  manager->watchTermination(psn);
  manager->watchTermination(psn);  // twice: still one report
  // A default serial number must be ignored: the final check allows only psn among the reports.
  manager->watchTermination(ProcessSerialNumber{});
  std::this_thread::sleep_for(50ms);
  // Spinning the loop for 100 ms with a predicate that never holds gives any wrong early report a
  // chance to appear.
  runUntil(*loop, [] { return false; }, 100ms);
  EXPECT_TRUE(ended.empty());
  // A zombie counts as ended: nobody reaps the child before the report.
  ::kill(child.pid(), SIGKILL);
  ASSERT_TRUE(runUntil(*loop, [&] { return !ended.empty(); }));
  // Spinning again after the first report would catch a second report from the double watch.
  runUntil(*loop, [] { return false; }, 100ms);
  EXPECT_EQ(ended, std::vector<ProcessSerialNumber>{psn});
}

TEST_F(ProcessManagerTest, ProcessesThatAreGoneOrNotTheNamedOneEndAtOnce) {
  ChildProcess child("/bin/sleep", {"30"}, {}, temp.makeDir("a"));
  auto psn = *manager->serialNumberOf(child.pid());
  ProcessSerialNumber wrongStart{psn.highLongOfPSN + 1, psn.lowLongOfPSN};  // same pid, another process
  ProcessSerialNumber noSuchPid{psn.highLongOfPSN, 0x7FFFFFF0};
  manager->watchTermination(wrongStart);
  manager->watchTermination(noSuchPid);
  // Neither number names a running process, so both are reported at once, in the order they were
  // watched.
  ASSERT_TRUE(runUntil(*loop, [&] { return ended.size() == 2; }));
  EXPECT_EQ(ended, (std::vector<ProcessSerialNumber>{wrongStart, noSuchPid}));
  // The real child under the same pid must be untouched and still running.
  EXPECT_FALSE(child.wait(0ms).has_value());
}

// Start times as a machine up for a long time gives them (in ticks of 1/100
// second: 2^31 of them is about 248 days): both halves stay within what
// the watcher reads, name the pid, and tell apart every start of one pid.
TEST(ProcessSerialNumberTest, HalvesStaySignedAndReusedPidsDiffer) {
  constexpr unsigned long long k31 = 1ULL << 31;
  // The starts straddle 2^31 and 2^32, where a half taken from the start time could leave the
  // signed 32-bit range, and reach up to 2^40. The pids go up to the largest 22-bit value.
  const unsigned long long starts[] = {0,         1,           k31 - 3,     k31 - 2,          k31 - 1,
                                       k31,       k31 + 1,     2 * k31 - 2, 2 * k31,          300ULL * 86400 * 100,
                                       (1ULL << 32) + 7, (1ULL << 39) + 5, (1ULL << 40) - 600, (1ULL << 40) - 512};
  const pid_t pids[] = {1, 501, 32768, (1 << 22) - 1};
  for (pid_t pid : pids) {
    std::set<std::pair<std::uint32_t, std::uint32_t>> seen;
    for (unsigned long long start : starts) {
      SCOPED_TRACE(testing::Message() << "pid " << pid << " start " << start);
      ProcessSerialNumber psn = platform::serialNumberFor(pid, start);
      EXPECT_LE(psn.highLongOfPSN, 0x7FFFFFFFu);
      EXPECT_LE(psn.lowLongOfPSN, 0x7FFFFFFFu);
      EXPECT_NE(psn.highLongOfPSN, 0u);
      EXPECT_EQ(platform::pidOf(psn), pid);
      // emplace returns false for a pair already seen, so two starts of one pid that map to the
      // same number fail here.
      EXPECT_TRUE(seen.emplace(psn.highLongOfPSN, psn.lowLongOfPSN).second);
    }
  }
}

TEST_F(ProcessManagerTest, LaunchTellsThePidOfTheDetachedProgram) {
  auto processes = platform::makeProcesses();
  std::string marker = temp / "pid";
  // The shell writes its pid to a .part file and renames it, so the file only ever appears
  // complete. exec hands that same pid to sleep.
  auto pid = processes->launch("/bin/sh", {"-c", "echo $$ > '" + marker + ".part' && mv '" + marker + ".part' '" +
                                                     marker + "' && exec sleep 30"});
  ASSERT_TRUE(pid);
  // Polls up to 250 times at 20 ms, about 5 seconds.
  for (int i = 0; i < 250 && readWholeFile(marker).empty(); ++i) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(readWholeFile(marker), std::to_string(*pid) + "\n");
  EXPECT_TRUE(manager->serialNumberOf(*pid));
  ::kill(*pid, SIGKILL);
  // A program that does not exist gives no pid.
  EXPECT_FALSE(processes->launch(temp / "missing-program", {}));
}

}  // namespace
