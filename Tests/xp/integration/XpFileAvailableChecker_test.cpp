#include <dirent.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "Eventually.h"
#include "TempDir.h"
#include "XpFileAvailableChecker.h"
#include "XpFileOperation.h"
#include "XpPathUtil.h"
#include "XpPlatformServices.h"
#include "platform/Environment.h"
#include "_XpFileAvailableCheckerTesting.h"

namespace {

using namespace std::chrono_literals;

XpStringT<char> xs(const std::string& text) { return XpStringT<char>(text.c_str()); }

// Threads of this process, from /proc: workers that ended are gone (the
// kernel may drop an ended thread's entry a moment after the join returns).
int threadCount() {
  int count = 0;
  if (DIR* tasks = ::opendir("/proc/self/task")) {
    while (struct dirent* entry = ::readdir(tasks)) {
      if (entry->d_name[0] != '.') ++count;
    }
    ::closedir(tasks);
  }
  return count;
}

// Calls one folder (and everything below it) a network folder and holds
// the worker checks of held paths until released. Waits are bounded so a
// broken checker fails the test instead of hanging it.
class NetworkSeam : public _XpFileAvailableCheckerTesting {
 public:
  explicit NetworkSeam(std::string folder) : folder_(std::move(folder)) { Install(this); }
  ~NetworkSeam() override {
    releaseAll();
    Install(nullptr);
  }

  bool IsNetworkPath(const XpStringT<char>& path, bool system) override {
    const char* text = path.GetBuffer();
    std::string p = text != nullptr ? text : "";
    return system || p == folder_ || p.rfind(folder_ + "/", 0) == 0;
  }

  void BeforeWorkerCheck(const XpStringT<char>& path) override {
    std::unique_lock<std::mutex> hold(lock_);
    ++started_;
    changed_.notify_all();
    const std::string p = path.GetBuffer();
    changed_.wait_for(hold, 30s, [&] { return everything_ || held_.count(p) == 0; });
  }

  void hold(const std::string& path) {
    std::lock_guard<std::mutex> hold(lock_);
    held_.insert(path);
  }
  void release(const std::string& path) {
    std::lock_guard<std::mutex> hold(lock_);
    held_.erase(path);
    changed_.notify_all();
  }
  void releaseAll() {
    std::lock_guard<std::mutex> hold(lock_);
    everything_ = true;
    changed_.notify_all();
  }
  int started() {
    std::lock_guard<std::mutex> hold(lock_);
    return started_;
  }
  bool waitForStarted(int count) {
    std::unique_lock<std::mutex> hold(lock_);
    return changed_.wait_for(hold, 10s, [&] { return started_ >= count; });
  }

 private:
  const std::string folder_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::set<std::string> held_;
  bool everything_ = false;
  int started_ = 0;
};

class XpFileAvailableCheckerTest : public ::testing::Test {
 protected:
  TempDir dir_;
  const std::string network_ = dir_.makeDir("net");
  const std::string local_ = dir_.makeDir("local");
};

TEST_F(XpFileAvailableCheckerTest, LocalPathsAreAskedDirectlyWithoutAThread) {
  NetworkSeam seam(network_);
  dir_.writeFile("local/file.txt", "x");
  for (bool useCache : {true, false}) {
    SCOPED_TRACE(useCache);
    XpFileAvailableChecker checker(useCache);
    EXPECT_TRUE(checker.IsDirAvailableWithTimeOut(xs(local_), 0));
    EXPECT_FALSE(checker.IsDirAvailableWithTimeOut(xs(local_ + "/missing"), 0));
    EXPECT_TRUE(checker.IsFileAvailableWithTimeOut(xs(local_ + "/file.txt"), 0));
    EXPECT_TRUE(checker.IsFileAvailableNoExtWithTimeOut(xs(local_ + "/file.doc"), 0));
    // Asked again: nothing was cached from the answers above.
    EXPECT_TRUE(checker.IsDirAvailableWithTimeOut(xs(local_), 0));
  }
  EXPECT_EQ(seam.started(), 0);
}

TEST_F(XpFileAvailableCheckerTest, AnAnsweredQuestionGivesItsAnswerAndItsWorkerIsJoined) {
  NetworkSeam seam(network_);
  dir_.writeFile("net/file.txt", "x");
  XpFileAvailableChecker checker(true);
  // Counted after a first question: sanitizers start a helper thread of
  // their own with the first thread.
  EXPECT_TRUE(checker.IsDirAvailableWithTimeOut(xs(network_), 10));
  const int before = threadCount();
  struct Case {
    std::string path;
    bool dir, file, noExt;
  } cases[] = {
      {network_, true, false, false},
      {network_ + "/file.txt", false, true, true},
      {network_ + "/file.pdf", false, false, true},
      {network_ + "/missing", false, false, false},
  };
  int questions = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(checker.IsDirAvailableWithTimeOut(xs(c.path), 10), c.dir);
    EXPECT_EQ(checker.IsFileAvailableWithTimeOut(xs(c.path), 10), c.file);
    EXPECT_EQ(checker.IsFileAvailableNoExtWithTimeOut(xs(c.path), 10), c.noExt);
    questions += 3;
    EXPECT_TRUE(eventually([&] { return threadCount() == before; }, 5s));
  }
  EXPECT_EQ(seam.started(), questions);
}

TEST_F(XpFileAvailableCheckerTest, AHungDirectoryIsCachedWithItsSubtreeUntilCleared) {
  NetworkSeam seam(network_);
  seam.hold(network_);
  const std::string below = dir_.makeDir("net/sub");
  XpFileAvailableChecker checker(true);

  EXPECT_FALSE(checker.IsDirAvailableWithTimeOut(xs(network_), 1));
  ASSERT_TRUE(seam.waitForStarted(1));
  // Answered from the cache: no further worker.
  EXPECT_FALSE(checker.IsDirAvailableWithTimeOut(xs(network_), 1));
  EXPECT_FALSE(checker.IsDirAvailableWithTimeOut(xs(below), 1));
  EXPECT_FALSE(checker.IsDirAvailableWithTimeOut(xs(network_ + "/"), 1));
  EXPECT_EQ(seam.started(), 1);
  // The file questions have a cache of their own.
  EXPECT_FALSE(checker.IsFileAvailableNoExtWithTimeOut(xs(below + "/x"), 10));
  EXPECT_EQ(seam.started(), 2);

  checker.ClearDirCache();
  seam.release(network_);
  EXPECT_TRUE(checker.IsDirAvailableWithTimeOut(xs(below), 10));
  EXPECT_EQ(seam.started(), 3);
}

TEST_F(XpFileAvailableCheckerTest, WithoutCachingEveryQuestionWaitsItsTimeOut) {
  NetworkSeam seam(network_);
  seam.hold(network_);
  XpFileAvailableChecker checker(false);
  for (int i = 1; i <= 3; ++i) {
    EXPECT_FALSE(checker.IsDirAvailableWithTimeOut(xs(network_), 1));
    ASSERT_TRUE(seam.waitForStarted(i));
    EXPECT_EQ(seam.started(), i);
  }
  seam.releaseAll();
}

TEST_F(XpFileAvailableCheckerTest, AHungFileQuestionCachesItsFolderForFileQuestionsOnly) {
  NetworkSeam seam(network_);
  dir_.writeFile("net/a.txt", "a");
  dir_.writeFile("net/b.txt", "b");
  seam.hold(network_ + "/a.txt");
  XpFileAvailableChecker checker(true);

  EXPECT_FALSE(checker.IsFileAvailableWithTimeOut(xs(network_ + "/a.txt"), 1));
  ASSERT_TRUE(seam.waitForStarted(1));
  EXPECT_FALSE(checker.IsFileAvailableWithTimeOut(xs(network_ + "/b.txt"), 1));
  EXPECT_FALSE(checker.IsFileAvailableNoExtWithTimeOut(xs(network_ + "/b"), 1));
  EXPECT_EQ(seam.started(), 1);
  EXPECT_TRUE(checker.IsDirAvailableWithTimeOut(xs(network_), 10));
  EXPECT_EQ(seam.started(), 2);

  checker.ClearFileParentDirCache();
  EXPECT_TRUE(checker.IsFileAvailableWithTimeOut(xs(network_ + "/b.txt"), 10));
  EXPECT_EQ(seam.started(), 3);
  seam.releaseAll();
}

TEST_F(XpFileAvailableCheckerTest, ALateAnswerOfAnAbandonedQuestionIsNotTakenForANewerOne) {
  NetworkSeam seam(network_);
  const std::string missing = network_ + "/missing";
  seam.hold(network_);
  seam.hold(missing);
  XpFileAvailableChecker checker(false);
  EXPECT_FALSE(checker.IsDirAvailableWithTimeOut(xs(network_), 1));
  ASSERT_TRUE(seam.waitForStarted(1));

  auto newer = std::async(std::launch::async, [&] { return checker.IsDirAvailableWithTimeOut(xs(missing), 20); });
  ASSERT_TRUE(seam.waitForStarted(2));
  // The abandoned question finds its folder (true); that must not answer
  // the newer one, which is still held.
  seam.release(network_);
  EXPECT_EQ(newer.wait_for(300ms), std::future_status::timeout);
  seam.release(missing);
  ASSERT_EQ(newer.wait_for(20s), std::future_status::ready);
  EXPECT_FALSE(newer.get());
}

TEST_F(XpFileAvailableCheckerTest, DestructionWaitsForAHungWorker) {
  NetworkSeam seam(network_);
  seam.hold(network_);
  auto checker = std::make_unique<XpFileAvailableChecker>(true);
  EXPECT_FALSE(checker->IsDirAvailableWithTimeOut(xs(network_), 1));

  std::atomic<bool> destroyed{false};
  std::thread destroyer([&] {
    checker.reset();
    destroyed = true;
  });
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(destroyed);
  seam.release(network_);
  destroyer.join();
  EXPECT_TRUE(destroyed);
}

// Workers that end while the destructor takes others off the list read
// that list: under the thread sanitizer this shows any unguarded change.
TEST_F(XpFileAvailableCheckerTest, DestructionWithSeveralAbandonedWorkers) {
  NetworkSeam seam(network_);
  const std::string second = dir_.makeDir("net/second");
  auto checker = std::make_unique<XpFileAvailableChecker>(false);
  // Counted after an answered question (sanitizers add a thread of their
  // own with the first thread).
  EXPECT_TRUE(checker->IsDirAvailableWithTimeOut(xs(network_), 10));
  const int before = threadCount();
  seam.hold(network_);
  seam.hold(second);
  EXPECT_FALSE(checker->IsDirAvailableWithTimeOut(xs(network_), 1));
  EXPECT_FALSE(checker->IsDirAvailableWithTimeOut(xs(second), 1));
  ASSERT_TRUE(seam.waitForStarted(3));

  std::thread destroyer([&] { checker.reset(); });
  // The newer worker ends first, while the destructor waits for the older.
  seam.release(second);
  std::this_thread::sleep_for(100ms);
  seam.release(network_);
  destroyer.join();
  EXPECT_TRUE(eventually([&] { return threadCount() == before; }, 5s));  // every worker ended
}

// The volume question: a local folder answers, a volume missing from the
// mount root does not, a hung network volume answers false only once its
// check has returned.
TEST_F(XpFileAvailableCheckerTest, DeviceAvailability) {
  const std::string volumes = dir_.makeDir("Volumes");
  platform::Environment env = platform::Environment::fromProcess();
  env.set(platform::env::kMountRoot, volumes);
  XpPlatformServices::SetEnvironment(env);
  dir_.makeDir("Volumes/Present");
  struct Case {
    std::string path;
    bool available;
  } cases[] = {
      {local_, true},
      {local_ + "/new-name", true},
      {dir_.writeFile("local/f.txt", "f"), true},
      {volumes + "/Present/x", true},
      {volumes + "/Gone", false},
      {volumes + "/Gone/x", false},
      {local_, true},  // once more, now remembered
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(XpFileOperation::IsDeviceAvailable(xs(c.path)), c.available);
  }
  XpPlatformServices::SetEnvironment(std::nullopt);

  // The question is about the folder's mount point: make that a network
  // volume whose check hangs.
  const std::string folder = dir_.makeDir("net/folder");
  const std::string root = XpPathUtil::GetRootPath(xs(folder)).GetBuffer();
  NetworkSeam seam(root);
  seam.hold(root);
  auto answer = std::async(std::launch::async, [&] { return XpFileOperation::IsDeviceAvailable(xs(folder)); });
  ASSERT_TRUE(seam.waitForStarted(1));
  EXPECT_EQ(answer.wait_for(1500ms), std::future_status::timeout);
  seam.release(root);
  ASSERT_EQ(answer.wait_for(20s), std::future_status::ready);
  EXPECT_FALSE(answer.get());
}

}  // namespace
