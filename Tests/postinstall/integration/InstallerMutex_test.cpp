// Two installer programs at once: the post-install section of the second
// waits at load on the installer mutex the first holds.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/ipc.h>
#include <sys/sem.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "ChildProcess.h"
#include "DemoImages.h"
#include "ScriptedProgram.h"
#include "TempDir.h"

namespace fs = std::filesystem;
using ::testing::HasSubstr;

namespace {

constexpr const char* kMutexName = "TSL_5E19DF74-5852-4652-8EF3-F1292401B8B6";

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

class InstallerMutexTest : public ::testing::Test {
 protected:
  InstallerMutexTest() {
    package = shared / "TSLInstaller.pkg";
    fs::copy(DemoImages::get().path("pkg/TSLInstaller.pkg"), package, fs::copy_options::recursive);
    mutexDir = shared.makeDir("mutex");
  }
  ~InstallerMutexTest() override {
    // The library never removes its semaphore set; the test does.
    for (key_t key : keys) {
      int id = semget(key, 1, 0);
      if (id >= 0) semctl(id, 0, IPC_RMID);
    }
  }

  std::map<std::string, std::string> environment(const TempDir& own) {
    auto env = scriptedProgramEnvironment(own);
    env["TSL_INSTALLER_MUTEX_DIR"] = mutexDir;
    env["TSL_DEMO_APP_LOG"] = own / "app.log";
    env["TSL_CODESIGN_ANCHORS"] = DemoImages::get().anchors();
    return env;
  }
  std::unique_ptr<ChildProcess> start(const TempDir& own, const std::string& script) {
    auto env = environment(own);
    own.writeFile("script", script);
    return std::make_unique<ChildProcess>(std::string(TSL_LIBEXEC_DIR) + "/installer", std::vector<std::string>{package},
                                          env, own / "out");
  }

  TempDir shared, first, second;
  std::string package, mutexDir;
  std::vector<key_t> keys;
};

TEST_F(InstallerMutexTest, SecondInstallerWaitsUntilTheFirstEnds) {
  for (bool killed : {false, true}) {
    SCOPED_TRACE(killed ? "first installer killed" : "first installer quits");
    TempDir a, b;
    auto holder = start(a, "await " + a / "go" + "\npress quit\n");
    // The first has loaded its plug-ins (and taken the mutex) once its window shows.
    ASSERT_TRUE(waitFor([&] { return !transcriptLines(a, "pane ").empty(); }));
    std::string file = mutexDir + "/" + kMutexName;
    ASSERT_TRUE(fs::exists(file));
    keys.push_back(ftok(file.c_str(), '1'));

    auto waiter = start(b, "press quit\n");
    // Held at load: no window while the first runs.
    EXPECT_FALSE(waitFor([&] { return !transcriptLines(b, "pane ").empty(); }, std::chrono::milliseconds(800)));
    EXPECT_EQ(waiter->wait(std::chrono::milliseconds(0)), std::nullopt);

    if (killed) {
      holder->kill();
    } else {
      std::ofstream(a / "go") << "go";
    }
    EXPECT_EQ(holder->wait(std::chrono::seconds(20)), killed ? std::optional<int>(-SIGKILL) : std::optional<int>(3));
    // Now the second goes on by itself.
    EXPECT_TRUE(waitFor([&] { return !transcriptLines(b, "pane ").empty(); }));
    EXPECT_EQ(waiter->wait(std::chrono::seconds(20)), 3) << waiter->errors();
  }
}

}  // namespace
