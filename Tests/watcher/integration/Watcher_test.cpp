// The watcher program and the demo application on a private session bus:
// real processes, real process ends, real relaunches.
#include <gtest/gtest.h>
#include <signal.h>
#include <systemd/sd-bus.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "ChildProcess.h"
#include "DemoAppLog.h"
#include "Eventually.h"
#include "PrivateSessionBus.h"
#include "TempDir.h"
#include "platform/Environment.h"
#include "platform/ProcessManager.h"
#include "platform/RunLoop.h"
#include "platform/Services.h"
#include "platform/SessionBus.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The watcher executable inside the built bundle. Tests start it directly, and the demo
// application learns it through TSL_DEMO_APP_WATCHER.
const std::string kWatcher = std::string(TSL_BUNDLE_DIR) + "/TSLWatcher.app/Contents/MacOS/TSLWatcher";
const std::string kApp = std::string(TSL_BUNDLE_DIR) + "/Tessel Dezerudav.app";
const std::string kAppExecutable = kApp + "/Contents/MacOS/TesselDezerudav";
// The interface, bus name and object path the watcher serves on the bus. call() addresses all
// three, and watcherPid() asks who owns kBusName.
constexpr const char* kInterface = "jp.co.orvo.TesselDezerudav.WatcherServerProtocol";
const std::string kBusName = "jp.co.orvo.TesselDezerudav.MESSAGING_SERVER_TSL_WATCHER";
const std::string kPath = "/jp/co/orvo/TesselDezerudav/MESSAGING_SERVER_TSL_WATCHER";

// Builds a throwaway run loop and process manager on each call, so it can be polled from
// eventually(). A pid counts as running while the manager still yields a serial number for it.
bool processRuns(pid_t pid) {
  auto manager = platform::makeRunLoop();
  return platform::makeProcessManager(*manager)->serialNumberOf(pid).has_value();
}

// A client of the bus, as a test drives it: blocking calls, signals counted.
class BusClient {
 public:
  // Any of the four connection steps failing throws, so no test runs on a half-open connection.
  // The ready-signal match is installed right away, so signals sent before the first readySignals
  // call wait in the queue and are counted once it processes them.
  explicit BusClient(const std::string& address) {
    if (sd_bus_new(&bus_) < 0 || sd_bus_set_address(bus_, address.c_str()) < 0 || sd_bus_set_bus_client(bus_, 1) < 0 ||
        sd_bus_start(bus_) < 0)
      throw std::runtime_error("cannot connect to the test bus");
    sd_bus_match_signal(bus_, &match_, nullptr, platform::SessionBus::kNotificationPath,
                        platform::SessionBus::kNotificationInterface, "NOTIFICATION_MESSAGING_SERVER_READY",
                        &BusClient::onReady, this);
  }
  // Releases the held reply first, then the match slot, and only then flushes and closes the
  // connection.
  ~BusClient() {
    dropReply();
    sd_bus_slot_unref(match_);
    sd_bus_flush_close_unref(bus_);
  }

  // Ready notifications received so far, after waiting up to `limit` for
  // at least `atLeast` of them.
  int readySignals(int atLeast, std::chrono::milliseconds limit) {
    // Drains every queued message, which runs onReady for ready signals, before checking the
    // count, then sleeps on the bus for what is left of the deadline. With atLeast 2 and a 1500 ms
    // limit but only one signal ever sent, it loops until the deadline and returns 1.
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      while (sd_bus_process(bus_, nullptr) > 0) {
      }
      auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
      // Returns as soon as the count is reached or time is up. A zero or spent limit still
      // processes the queue once.
      if (ready_ >= atLeast || left.count() <= 0) return ready_;
      sd_bus_wait(bus_, static_cast<std::uint64_t>(left.count()));
    }
  }

  std::optional<pid_t> watcherPid() {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    std::uint32_t pid = 0;
    // Asks the bus daemon for the process id of the current owner of kBusName. When nobody owns
    // the name the call fails and the result is nullopt, which is how tests see that the watcher
    // freed it.
    int r = sd_bus_call_method(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                               "GetConnectionUnixProcessID", &error, &reply, "s", kBusName.c_str());
    if (r >= 0) r = sd_bus_message_read(reply, "u", &pid);
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    if (r < 0) return std::nullopt;
    return static_cast<pid_t>(pid);
  }

  // The error name of a failed call, or "" when it succeeded.
  template <typename... Args>
  std::string call(const char* member, const char* types, Args... args) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    int r = sd_bus_call_method(bus_, kBusName.c_str(), kPath.c_str(), kInterface, member, &error, &reply, types,
                               args...);
    // On failure, the error's name, or "failed" when no name came back. On success, an empty
    // string.
    std::string name = r < 0 ? (error.name ? error.name : "failed") : "";
    // The reply is held for psn() and brokenFilePath() to read, until dropReply() releases it.
    lastReply_ = reply;
    sd_bus_error_free(&error);
    return name;
  }

  platform::ProcessSerialNumber psn() {
    platform::ProcessSerialNumber psn;
    // Reads the two 32-bit halves, high then low. When the call fails, the default-constructed
    // serial number is returned.
    if (call("psn", "") == "") sd_bus_message_read(lastReply_, "uu", &psn.highLongOfPSN, &psn.lowLongOfPSN);
    dropReply();
    return psn;
  }

  std::optional<std::string> brokenFilePath() {
    std::optional<std::string> path;
    // The reply is a string array whose first element is the recorded path; an empty array means
    // nothing is recorded. sd_bus_message_read_strv allocates each string and the array, so both
    // are freed here.
    if (call("brokenFilePath", "") == "") {
      char** items = nullptr;
      sd_bus_message_read_strv(lastReply_, &items);
      if (items && items[0]) path = items[0];
      for (char** p = items; p && *p; ++p) free(*p);
      free(items);
    }
    dropReply();
    return path;
  }

  // sd_bus_message_unref returns null, so lastReply_ is cleared and a repeated drop does nothing.
  void dropReply() { lastReply_ = sd_bus_message_unref(lastReply_); }

 private:
  // `self` is the BusClient given when the match was added. Returning 0 leaves the message to any
  // other handlers.
  static int onReady(sd_bus_message*, void* self, sd_bus_error*) {
    ++static_cast<BusClient*>(self)->ready_;
    return 0;
  }

  sd_bus* bus_ = nullptr;
  sd_bus_slot* match_ = nullptr;
  sd_bus_message* lastReply_ = nullptr;
  int ready_ = 0;
};

// Each test gets its own private bus, temporary directory, applications directory and demo log.
// Members depend on earlier ones: apps, log, appLog and bus need sessionBus and temp already
// built.
class WatcherProcessTest : public testing::Test {
 protected:
  void SetUp() override {
    // The application is only linked into the test's applications directory, so a test can make it
    // vanish by removing the link.
    fs::create_directory_symlink(kApp, temp / "apps/Tessel Dezerudav.app");
  }

  void TearDown() override {
    // Whatever is left: the watcher first, so it relaunches nothing.
    if (auto pid = bus.watcherPid()) ::kill(*pid, SIGKILL);
    for (pid_t pid : appPids()) ::kill(pid, SIGKILL);
  }

  // TSL_DEMO_APP_CONTROL_DIR is the same directory appLog was given, so command() reaches the
  // running instances.
  std::map<std::string, std::string> env() const {
    return {
        {"PATH", "/usr/bin:/bin"},
        {"DBUS_SESSION_BUS_ADDRESS", sessionBus.address()},
        {"TSL_APPLICATIONS_PATH", apps},
        {"TSL_DEMO_APP_LOG", log},
        {"TSL_DEMO_APP_WATCHER", kWatcher},
        {"TSL_DEMO_APP_CONTROL_DIR", temp.path()},
        {"TSL_DEMO_APP_LINGER", "60"},
        {"TMPDIR", temp.path()},
    };
  }

  std::vector<std::string> logLines() const { return appLog.lines(); }
  bool logHas(const std::string& line) const { return appLog.has(line); }
  std::vector<pid_t> appPids() const { return appLog.starts(); }
  pid_t awaitInstance(std::size_t index) { return appLog.awaitInstance(index); }
  void command(pid_t pid, const std::string& text) { appLog.command(pid, text); }
  // The first instance, started as the user would; it starts the watcher.
  pid_t startApplication() {
    // Kept in `first` so a test can wait on this instance after killing it.
    first = std::make_unique<ChildProcess>(kAppExecutable, std::vector<std::string>{}, env(), temp.makeDir("first"));
    pid_t pid = awaitInstance(0);
    EXPECT_TRUE(logHas("pid=" + std::to_string(pid) + " watcher ready")) << testing::PrintToString(logLines());
    return pid;
  }

  PrivateSessionBus sessionBus;
  TempDir temp;
  std::string apps = temp.makeDir("apps");
  std::string log = temp / "app.log";
  DemoAppLog appLog{log, temp.path()};
  BusClient bus{sessionBus.address()};
  std::unique_ptr<ChildProcess> first;
};

TEST_F(WatcherProcessTest, RegistersAndAnnouncesItself) {
  // A sleep process stands in as the watched program. Its serial number goes to the watcher as two
  // decimal arguments.
  ChildProcess watched("/bin/sleep", {"30"}, {}, temp.makeDir("sleep"));
  auto loop = platform::makeRunLoop();
  auto psn = platform::makeProcessManager(*loop)->serialNumberOf(watched.pid());
  ASSERT_TRUE(psn);
  ChildProcess watcher(kWatcher,
                       {"highLongOfPSN=" + std::to_string(psn->highLongOfPSN),
                        "lowLongOfPSN=" + std::to_string(psn->lowLongOfPSN)},
                       env(), temp.makeDir("watcher"));
  // Exactly one ready signal within 10 s.
  EXPECT_EQ(bus.readySignals(1, 10s), 1);
  EXPECT_EQ(bus.psn(), *psn);
  EXPECT_EQ(bus.watcherPid(), watcher.pid());

  // A second watcher finds the name taken: it announces nothing but still
  // watches its process, and ends with it.
  ChildProcess other("/bin/sleep", {"30"}, {}, temp.makeDir("sleep2"));
  auto otherPsn = platform::makeProcessManager(*loop)->serialNumberOf(other.pid());
  ChildProcess second(kWatcher,
                      {"highLongOfPSN=" + std::to_string(otherPsn->highLongOfPSN),
                       "lowLongOfPSN=" + std::to_string(otherPsn->lowLongOfPSN)},
                      env(), temp.makeDir("second"));
  // Waits 1.5 s for a second signal. The count must stay at 1, since the second watcher could not
  // take the name.
  EXPECT_EQ(bus.readySignals(2, 1500ms), 1);
  // wait(0ms) only polls: no value means the process is still running.
  EXPECT_FALSE(second.wait(0ms).has_value());
  other.kill();
  EXPECT_EQ(second.wait(10s), 0);
  EXPECT_FALSE(watcher.wait(0ms).has_value());  // the first watcher is not concerned
  EXPECT_EQ(bus.watcherPid(), watcher.pid());

  // Its own process ends with nothing recorded: it ends too, and frees the name.
  watched.kill();
  EXPECT_EQ(watcher.wait(10s), 0);
  EXPECT_FALSE(bus.watcherPid());
}

TEST_F(WatcherProcessTest, KilledDuringAnAnalysisTheApplicationComesBackAndLearnsThePath) {
  pid_t pid = startApplication();
  command(pid, "start /data/movies/holiday.mp4");
  ASSERT_TRUE(eventually([&] { return logHas("pid=" + std::to_string(pid) + " started /data/movies/holiday.mp4"); }));
  auto watcherPid = bus.watcherPid();
  ASSERT_TRUE(watcherPid);

  ::kill(pid, SIGKILL);
  // Waits until the killed instance is gone before looking for the relaunch.
  first->wait(10s);
  pid_t relaunched = awaitInstance(1);
  ASSERT_NE(relaunched, 0) << testing::PrintToString(logLines());
  EXPECT_TRUE(logHas("pid=" + std::to_string(relaunched) + " watcher already running"));
  // The watcher now answers with the relaunched instance's serial number.
  EXPECT_EQ(platform::pidOf(bus.psn()), relaunched);

  // Two questions in a row: the first answer carries the path and the second says none, so the
  // path is handed out only once.
  command(relaunched, "ask");
  command(relaunched, "ask");
  std::string tag = "pid=" + std::to_string(relaunched) + " ";
  ASSERT_TRUE(eventually([&] { return logHas(tag + "broken-file (none)"); })) << testing::PrintToString(logLines());
  auto lines = logLines();
  auto asked = std::find(lines.begin(), lines.end(), tag + "broken-file /data/movies/holiday.mp4");
  ASSERT_NE(asked, lines.end());
  // The path answer must come before the empty one in the log.
  EXPECT_LT(asked - lines.begin(), std::find(lines.begin(), lines.end(), tag + "broken-file (none)") - lines.begin());

  // The new instance ends normally, nothing recorded: the watcher ends, and
  // nobody was started more often than the application ended.
  command(relaunched, "quit");
  // A normal quit with nothing recorded ends the watcher. Two starts in total means no further
  // relaunch happened.
  EXPECT_TRUE(eventually([&] { return !processRuns(*watcherPid); }));
  EXPECT_EQ(appPids().size(), 2u);
}

TEST_F(WatcherProcessTest, KilledWithNothingRecordedTheWatcherEnds) {
  pid_t pid = startApplication();
  command(pid, "start /data/a.mp4");
  command(pid, "finish");
  ASSERT_TRUE(eventually([&] { return logHas("pid=" + std::to_string(pid) + " finished"); }));
  auto watcherPid = bus.watcherPid();
  ASSERT_TRUE(watcherPid);
  ::kill(pid, SIGKILL);
  // The watcher ends when the recorded analysis had finished before the kill.
  EXPECT_TRUE(eventually([&] { return !processRuns(*watcherPid); }));
  // A relaunch would have begun running before the watcher ended.
  EXPECT_TRUE(processesRunningFrom(kApp + "/", "TSL_DEMO_APP_LOG=" + log).empty());
  EXPECT_EQ(appPids().size(), 1u);
}

TEST_F(WatcherProcessTest, RelaunchThatFindsNoApplicationEndsTheWatcher) {
  pid_t pid = startApplication();
  command(pid, "start /data/a.mp4");
  ASSERT_TRUE(eventually([&] { return logHas("pid=" + std::to_string(pid) + " started /data/a.mp4"); }));
  auto watcherPid = bus.watcherPid();
  ASSERT_TRUE(watcherPid);
  // With the link gone, the relaunch finds no application to start.
  fs::remove(temp / "apps/Tessel Dezerudav.app");
  ::kill(pid, SIGKILL);
  EXPECT_TRUE(eventually([&] { return !processRuns(*watcherPid); }));
  EXPECT_EQ(appPids().size(), 1u);
}

TEST_F(WatcherProcessTest, MalformedCallsGetErrorsAndTheWatcherCarriesOn) {
  pid_t pid = startApplication();
  (void)pid;
  // 100 KiB is rejected and 60 KiB accepted, so the length limit lies between the two.
  const std::string tooLong(100 * 1024, 'x');
  const std::string longButFine(60 * 1024, 'y');
  // Each malformed call has a wrong signature, too many items or an oversized item. Each must fail
  // with InvalidArgs while the watcher keeps serving.
  EXPECT_EQ(bus.call("metaAnalyzeStarted", "s", "/wrong/type"), "org.freedesktop.DBus.Error.InvalidArgs");
  EXPECT_EQ(bus.call("metaAnalyzeStarted", "as", 2, "/a", "/b"), "org.freedesktop.DBus.Error.InvalidArgs");
  EXPECT_EQ(bus.call("metaAnalyzeStarted", "as", 1, tooLong.c_str()), "org.freedesktop.DBus.Error.InvalidArgs");
  EXPECT_EQ(bus.call("metaAnalyzeStarted", "u", 5u), "org.freedesktop.DBus.Error.InvalidArgs");
  EXPECT_EQ(bus.call("noSuchMethod", ""), "org.freedesktop.DBus.Error.UnknownMethod");
  // Releases the last failed call's reply before brokenFilePath issues its own call.
  bus.dropReply();
  EXPECT_EQ(bus.brokenFilePath(), std::nullopt);  // none of them recorded anything
  EXPECT_EQ(bus.call("metaAnalyzeStarted", "as", 1, longButFine.c_str()), "");
  bus.dropReply();
  // An empty array changes nothing: the path recorded just before is kept.
  EXPECT_EQ(bus.call("metaAnalyzeStarted", "as", 0), "");  // absent: kept
  bus.dropReply();
  // The path is read back once and then cleared.
  EXPECT_EQ(bus.brokenFilePath(), longButFine);
  EXPECT_EQ(bus.brokenFilePath(), std::nullopt);
}

}  // namespace
