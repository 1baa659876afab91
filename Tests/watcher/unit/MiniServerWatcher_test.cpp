/*
 * Tests a delegate that registers itself under a service name, posts a ready notification, watches
 * one application process named by its launch arguments, and relaunches that application when it
 * ends while a path is recorded. WatcherTest builds fakes for the run loop, process manager,
 * application lookup, process spawning, notifications and the application, plus a temporary
 * application bundle. start() hands the fakes to a delegate with a FakeConnection and calls
 * applicationDidFinishLaunching. The tests then report process ends through processManager.end or
 * deliver, and check terminate and spawn counts.
 */
#include <gtest/gtest.h>

#include "FakeAppLookup.h"
#include "FakeApplication.h"
#include "FakeDistributedNotificationCenter.h"
#include "FakeProcessManager.h"
#include "FakeProcesses.h"
#include "FakeRunLoop.h"
#include "MiniServerWatcherMacAppDelegate.h"
#include "TempDir.h"

namespace {

using platform::ProcessSerialNumber;

// Serial number the default arguments name: 4660 is 0x1234 (high half) and 501 is the low half.
// The constructor also maps pid 501 to it.
constexpr ProcessSerialNumber kApp{0x1234, 501};
// Mapped to pid 4000; after a relaunch the tests expect the new instance to have this serial
// number.
constexpr ProcessSerialNumber kNewApp{0x9999, 4000};

// The connection as the watcher sees it: registration succeeds unless the
// test says the name is taken.
class FakeConnection final : public WatcherConnection {
 public:
  // Each pointer leads to a fixture field, so the test can still see what the delegate did with
  // the connection after the delegate owns it.
  FakeConnection(bool nameFree, WatcherServerObject** root, std::string* name, bool* released)
      : nameFree_(nameFree), root_(root), name_(name), released_(released) {}
  // The first test expects this flag once applicationWillTerminate has run.
  ~FakeConnection() override { *released_ = true; }
  // The name is stored even when it is refused, so the requested name can be checked either way;
  // root is set only on success.
  bool registerName(const std::string& serviceName, WatcherServerObject& root) override {
    *name_ = serviceName;
    if (!nameFree_) return false;
    *root_ = &root;
    return true;
  }

 private:
  bool nameFree_;
  WatcherServerObject** root_;
  std::string* name_;
  bool* released_;
};

class WatcherTest : public testing::Test {
 protected:
  WatcherTest() {
    // Builds a minimal bundle whose Info.plist names the executable and bundle identifier.
    // Registering that identifier with the lookup lets a relaunch resolve the program path that
    // the relaunch test checks.
    temp.writeFile("Tessel Dezerudav.app/Contents/MacOS/TesselDezerudav", "#!/bin/sh\n");
    temp.writeFile("Tessel Dezerudav.app/Contents/Info.plist",
                   "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleExecutable</key>"
                   "<string>TesselDezerudav</string><key>CFBundleIdentifier</key>"
                   "<string>jp.co.orvo.TesselDezerudav</string></dict></plist>");
    apps.add("jp.co.orvo.TesselDezerudav", temp / "Tessel Dezerudav.app");
    processManager.setSerialNumber(501, kApp);
    processManager.setSerialNumber(4000, kNewApp);
  }

  // The default arguments name kApp; nameFree false makes registerName fail.
  MiniServerWatcherMacAppDelegate& start(std::vector<std::string> args = {"highLongOfPSN=4660", "lowLongOfPSN=501"},
                                         bool nameFree = true) {
    // The delegate owns the connection; its pointers report back into this fixture.
    delegate = std::make_unique<MiniServerWatcherMacAppDelegate>(
        WatcherServices{processManager, apps, processes, notifications, app},
        std::make_unique<FakeConnection>(nameFree, &root, &registeredName, &released));
    delegate->applicationDidFinishLaunching(args);
    return *delegate;
  }

  // Every spawn attempt counts, failed ones too.
  std::size_t launches() const { return processes.spawnCalls().size(); }

  TempDir temp;
  platform::FakeRunLoop loop;
  platform::FakeProcessManager processManager{loop};
  platform::FakeAppLookup apps;
  platform::FakeProcesses processes;
  platform::FakeDistributedNotificationCenter notifications;
  platform::FakeApplication app{loop};
  std::unique_ptr<MiniServerWatcherMacAppDelegate> delegate;
  WatcherServerObject* root = nullptr;
  std::string registeredName;
  bool released = false;
};

TEST_F(WatcherTest, StartRegistersAnnouncesAndWatchesTheApplication) {
  auto& watcher = start();
  EXPECT_EQ(registeredName, "MESSAGING_SERVER_TSL_WATCHER");
  // The delegate registers itself as the root object of the connection.
  EXPECT_EQ(root, &watcher);
  EXPECT_EQ(notifications.posts(), std::vector<std::string>{"NOTIFICATION_MESSAGING_SERVER_READY"});
  EXPECT_EQ(watcher.psn(), kApp);
  EXPECT_EQ(processManager.watched(), std::vector<ProcessSerialNumber>{kApp});
  EXPECT_FALSE(watcher.hasBrokenFile());
  watcher.applicationWillTerminate();
  EXPECT_TRUE(released);
}

// A refused name stops only the announcement: kApp is still watched, and its end with no path
// recorded terminates the watcher.
TEST_F(WatcherTest, TakenNameMeansNoAnnouncementButStillWatching) {
  start({"highLongOfPSN=4660", "lowLongOfPSN=501"}, false);
  EXPECT_TRUE(notifications.posts().empty());
  EXPECT_FALSE(delegate->registered());
  processManager.end(kApp);
  EXPECT_EQ(app.terminateCalls(), 1);
}

TEST_F(WatcherTest, ArgumentsGiveTheSerialNumber) {
  const struct {
    std::vector<std::string> args;
    ProcessSerialNumber psn;
  } cases[] = {
      {{"highLongOfPSN=4660", "lowLongOfPSN=501"}, kApp},
      {{"lowLongOfPSN=501", "highLongOfPSN=4660"}, kApp},
      {{"lowLongOfPSN=501"}, {}},  // one argument only: nothing read
      {{"highLongOfPSN=1", "lowLongOfPSN=2", "x=3"}, {}},
      {{}, {}},
      {{"highLongOfPSN=  42abc", "lowLongOfPSN=-1"}, {42, 0xFFFFFFFF}},
      {{"highLongOfPSN=", "lowLongOfPSN=7"}, {0, 7}},
      {{"highLongOfPSN=1=2", "lowLongOfPSN=7"}, {0, 7}},  // three pieces: ignored
      {{"other=5", "lowLongOfPSN=7"}, {0, 7}},
      {{"highLongOfPSN=99999999999", "lowLongOfPSN=3000000000"}, {0x7FFFFFFF, 0x7FFFFFFF}},
  };
  // Both orders are read, but only exactly two arguments give a value. Parsing is lenient: "
  // 42abc" gives 42, -1 wraps to 0xFFFFFFFF, too-large values become 0x7FFFFFFF, and an empty
  // value, an unknown key or a second '=' leave that half at 0.
  for (const auto& c : cases) {
    // No connection is needed, because only processArgument is called.
    MiniServerWatcherMacAppDelegate watcher(WatcherServices{processManager, apps, processes, notifications, app},
                                            nullptr);
    watcher.processArgument(c.args);
    EXPECT_EQ(watcher.psn(), c.psn) << testing::PrintToString(c.args);
  }
}

// With no serial number nothing is watched, so neither a zero serial number nor one sharing the
// low half terminates.
TEST_F(WatcherTest, OneArgumentOnlyMatchesNoProcessEnd) {
  start({"lowLongOfPSN=501"});
  EXPECT_TRUE(processManager.watched().empty());
  processManager.deliver(ProcessSerialNumber{});
  processManager.deliver(ProcessSerialNumber{0, 501});
  EXPECT_EQ(app.terminateCalls(), 0);
}

// A null path is ignored. brokenFilePath hands the path out once and then gives nullopt, and
// metaAnalyzeFinished drops whatever is recorded.
TEST_F(WatcherTest, RecordingAndAskingForThePath) {
  auto& watcher = start();
  watcher.metaAnalyzeStarted(std::string("/data/a.mp4"));
  EXPECT_TRUE(watcher.hasBrokenFile());
  watcher.metaAnalyzeStarted(std::nullopt);  // absent: keeps the first
  EXPECT_EQ(watcher.brokenFilePath(), "/data/a.mp4");
  EXPECT_EQ(watcher.brokenFilePath(), std::nullopt);  // asked twice
  watcher.metaAnalyzeStarted(std::string("/data/b.mp4"));
  watcher.metaAnalyzeStarted(std::string("/data/c.mp4"));
  watcher.metaAnalyzeFinished();
  EXPECT_FALSE(watcher.hasBrokenFile());
  EXPECT_EQ(watcher.brokenFilePath(), std::nullopt);
}

TEST_F(WatcherTest, EndOfTheApplicationDecidesOnRelaunch) {
  const struct {
    const char* label;
    std::optional<std::string> recorded;
    bool appInstalled;
    bool launchWorks;
    int terminations;
    std::size_t launches;
  } cases[] = {
      {"nothing recorded", std::nullopt, true, true, 1, 0},
      {"empty path recorded", std::string(), true, true, 1, 0},
      {"path recorded", std::string("/data/a.mp4"), true, true, 0, 1},
      {"application removed", std::string("/data/a.mp4"), false, true, 1, 0},
      {"launch fails", std::string("/data/a.mp4"), true, false, 1, 1},
  };
  // The watcher relaunches only when a non-empty path is recorded, the bundle identifier resolves
  // and the spawn succeeds. A failed spawn still counts as a launch and then terminates.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Spawn calls and results are reset per case so launches() counts this case alone; loop and
    // processManager stay shared.
    processes = platform::FakeProcesses{};
    processes.setSpawnResult(c.launchWorks);
    processManager.setSerialNumber(501, kApp);
    if (!c.appInstalled) apps.remove("jp.co.orvo.TesselDezerudav");
    // A fresh application per case keeps terminateCalls local to the case.
    platform::FakeApplication caseApp{loop};
    MiniServerWatcherMacAppDelegate watcher(WatcherServices{processManager, apps, processes, notifications, caseApp},
                                            nullptr);
    watcher.applicationDidFinishLaunching({"highLongOfPSN=4660", "lowLongOfPSN=501"});
    watcher.metaAnalyzeStarted(c.recorded);
    processManager.end(kApp);
    EXPECT_EQ(caseApp.terminateCalls(), c.terminations);
    EXPECT_EQ(launches(), c.launches);
    // On a relaunch the bundle executable runs with no arguments, and the path stays available for
    // the new instance to ask for.
    if (c.terminations == 0) {
      EXPECT_EQ(processes.spawnCalls()[0].program, temp / "Tessel Dezerudav.app/Contents/MacOS/TesselDezerudav");
      EXPECT_TRUE(processes.spawnCalls()[0].args.empty());
      EXPECT_EQ(watcher.psn(), kNewApp);
      EXPECT_EQ(watcher.brokenFilePath(), c.recorded);  // kept for the new instance
    }
    // Puts the bundle back after the "application removed" case so later cases find it.
    apps.add("jp.co.orvo.TesselDezerudav", temp / "Tessel Dezerudav.app");
  }
}

// Only a report matching both halves of the watched serial number counts; a shared high or low
// half, or zero, does not.
TEST_F(WatcherTest, OtherProcessesEndingChangeNothing) {
  auto& watcher = start();
  watcher.metaAnalyzeStarted(std::string("/data/a.mp4"));
  processManager.deliver({0x1234, 502});
  processManager.deliver({0x1235, 501});
  processManager.deliver({});
  EXPECT_EQ(app.terminateCalls(), 0);
  EXPECT_EQ(launches(), 0u);
  EXPECT_TRUE(watcher.hasBrokenFile());
}

// After a relaunch only kNewApp is watched, so a repeated kApp report does nothing. Once the path
// has been handed out, the new instance's end terminates.
TEST_F(WatcherTest, NewInstanceIsWatchedAfterARelaunch) {
  auto& watcher = start();
  watcher.metaAnalyzeStarted(std::string("/data/a.mp4"));
  processManager.end(kApp);
  ASSERT_EQ(watcher.psn(), kNewApp);
  EXPECT_EQ(processManager.watched(), std::vector<ProcessSerialNumber>{kNewApp});
  // The old instance's end once more (a late or repeated report) relaunches nothing.
  processManager.deliver(kApp);
  EXPECT_EQ(launches(), 1u);
  // The new instance asked for the path and ended normally: the watcher ends.
  EXPECT_EQ(watcher.brokenFilePath(), "/data/a.mp4");
  processManager.end(kNewApp);
  EXPECT_EQ(app.terminateCalls(), 1);
  EXPECT_EQ(launches(), 1u);
}

TEST_F(WatcherTest, InstanceGoneBeforeItCouldBeNamedCountsAsEnded) {
  auto& watcher = start();
  watcher.metaAnalyzeStarted(std::string("/data/a.mp4"));
  // Without a serial number for pid 4000, the watcher falls back to {0, 4000}.
  processManager.forget(4000);  // the new instance has no serial number
  processManager.end(kApp);
  EXPECT_EQ(watcher.psn(), (ProcessSerialNumber{0, 4000}));
  EXPECT_EQ(processManager.watched(), std::vector<ProcessSerialNumber>{(ProcessSerialNumber{0, 4000})});
  // Nothing runs under that name: it is reported ended, and with the path
  // already handed on, the watcher ends.
  EXPECT_EQ(watcher.brokenFilePath(), "/data/a.mp4");
  // The end of that unnamed process arrives through the run loop, so the loop must run before
  // termination shows.
  loop.runUntilIdle();
  EXPECT_EQ(app.terminateCalls(), 1);
  EXPECT_EQ(launches(), 1u);
}

// kApp has ended before start, yet it is still watched. Its end is reported through the loop, and
// with no path recorded the watcher terminates without a launch.
TEST_F(WatcherTest, ApplicationGoneBeforeTheWatcherStartedEndsIt) {
  processManager.end(kApp);
  start();
  EXPECT_EQ(processManager.watched(), std::vector<ProcessSerialNumber>{kApp});
  loop.runUntilIdle();
  EXPECT_EQ(app.terminateCalls(), 1);
  EXPECT_EQ(launches(), 0u);
}

}  // namespace
