// The watcher given a real process's serial number, in decimal as the
// application passes it, on a machine up for a long time (start times
// made late by a fixed amount).
#include <gtest/gtest.h>
#include <signal.h>

#include <optional>
#include <string>

#include "ChildProcess.h"
#include "FakeAppLookup.h"
#include "FakeApplication.h"
#include "FakeDistributedNotificationCenter.h"
#include "FakeProcesses.h"
#include "MiniServerWatcherMacAppDelegate.h"
#include "RunLoopDriver.h"
#include "TempDir.h"
#include "platform/ProcessManager.h"
#include "platform/Processes.h"
#include "platform/RunLoop.h"
#include "platform/Services.h"

namespace {

TEST(WatcherUptimeTest, TheApplicationIsWatchedWhateverTheUptime) {
  constexpr unsigned long long kTicksPerDay = 86400ULL * 100;
  const unsigned long long uptimes[] = {0, 249 * kTicksPerDay, 500 * kTicksPerDay, 20000 * kTicksPerDay};
  for (unsigned long long uptime : uptimes) {
    SCOPED_TRACE(uptime);
    TempDir temp;
    auto loop = platform::makeRunLoop();
    auto manager = platform::makeProcessManager(*loop, [uptime](pid_t pid) -> std::optional<unsigned long long> {
      auto start = platform::processStartTime(pid);
      return start ? std::optional<unsigned long long>(*start + uptime) : std::nullopt;
    });
    platform::FakeAppLookup apps;
    platform::FakeProcesses processes;
    platform::FakeDistributedNotificationCenter notifications;
    platform::FakeApplication app{*loop};
    ChildProcess application("/bin/sleep", {"30"}, {}, temp.makeDir("app"));
    auto psn = manager->serialNumberOf(application.pid());
    ASSERT_TRUE(psn);

    MiniServerWatcherMacAppDelegate watcher(WatcherServices{*manager, apps, processes, notifications, app}, nullptr);
    watcher.applicationDidFinishLaunching({"highLongOfPSN=" + std::to_string(psn->highLongOfPSN),
                                           "lowLongOfPSN=" + std::to_string(psn->lowLongOfPSN)});
    EXPECT_EQ(watcher.psn(), *psn);
    // A process taken for ended is reported by a task posted before this one.
    bool passed = false;
    loop->post([&] { passed = true; });
    runUntil(*loop, [&] { return passed || app.terminated(); });
    EXPECT_FALSE(app.terminated());

    ::kill(application.pid(), SIGKILL);
    EXPECT_TRUE(runUntil(*loop, [&] { return app.terminated(); }));
  }
}

}  // namespace
