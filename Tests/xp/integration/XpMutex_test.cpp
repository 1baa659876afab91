#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "PlantedFile.h"
#include "TempDir.h"
#include "ThreadState.h"
#include "XpMutex.h"
#include "XpString.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kLimit = 10s;  // far beyond any wait these tests cause

std::string answer(const char* command, XpErr err) { return std::string(command) + " " + std::to_string(err); }

// The helper program in a process of its own, driven through pipes. Every
// read waits a bounded time; the destructor kills and reaps the process.
class Helper {
 public:
  explicit Helper(const std::string& name) {
    int toChild[2], fromChild[2];
    if (::pipe2(toChild, O_CLOEXEC) != 0) return;
    if (::pipe2(fromChild, O_CLOEXEC) != 0) {
      ::close(toChild[0]);
      ::close(toChild[1]);
      return;
    }
    const char* program = XP_MUTEX_HELPER;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(toChild[0], 0);
      ::dup2(fromChild[1], 1);
      ::execl(program, program, name.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(toChild[0]);
    ::close(fromChild[1]);
    in_ = toChild[1];
    out_ = fromChild[0];
    if (pid_ < 0) {
      ::close(in_);
      ::close(out_);
      in_ = out_ = -1;
    }
  }
  ~Helper() {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (in_ >= 0) ::close(in_);
    if (out_ >= 0) ::close(out_);
  }
  Helper(const Helper&) = delete;
  Helper& operator=(const Helper&) = delete;

  pid_t pid() const { return pid_; }

  void send(const std::string& command) {
    std::string line = command + "\n";
    if (in_ >= 0) {
      ssize_t written = ::write(in_, line.data(), line.size());
      (void)written;  // a dead helper shows in the missing answer
    }
  }

  // The next line, or nothing when none comes within limit.
  std::optional<std::string> readLine(Clock::duration limit = kLimit) {
    Clock::time_point deadline = Clock::now() + limit;
    for (;;) {
      std::string::size_type newline = buffer_.find('\n');
      if (newline != std::string::npos) {
        std::string line = buffer_.substr(0, newline);
        buffer_.erase(0, newline + 1);
        return line;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (out_ < 0 || left < 0) return std::nullopt;
      pollfd pfd{out_, POLLIN, 0};
      int ready = ::poll(&pfd, 1, static_cast<int>(left));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return std::nullopt;
      char chunk[256];
      ssize_t n = ::read(out_, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  std::string ask(const std::string& command) {
    send(command);
    return readLine().value_or("<no answer to " + command + ">");
  }

  // The wait status once the process has ended, or nothing within limit.
  std::optional<int> waitExit(Clock::duration limit = kLimit) {
    Clock::time_point deadline = Clock::now() + limit;
    while (pid_ > 0 && !exited_) {
      int status = 0;
      pid_t done = ::waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        exited_ = true;
        status_ = status;
        break;
      }
      if (done < 0 || Clock::now() >= deadline) return std::nullopt;
      std::this_thread::sleep_for(10ms);
    }
    return exited_ ? std::optional<int>(status_) : std::nullopt;
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  bool exited_ = false;
  int status_ = 0;
  std::string buffer_;
};

// A call on a thread of its own, watched for a bounded time. A call still
// blocked when the test gives up is left behind with the shared objects it
// uses, so nothing it touches is destroyed under it.
class Pending {
 public:
  template <typename Call>
  explicit Pending(Call call) {
    auto result = std::make_shared<std::promise<XpErr>>();
    done_ = result->get_future();
    thread_ = std::thread([result, call, tid = tid_]() mutable {
      *tid = currentThreadId();
      result->set_value(call());
    });
  }
  ~Pending() {
    if (!thread_.joinable()) return;
    if (resultTaken_ || done_.wait_for(kLimit) == std::future_status::ready) {
      thread_.join();
    } else {
      thread_.detach();
    }
  }
  // Whether the call sleeps in the kernel, unfinished: it waits.
  bool waiting() {
    const Clock::time_point deadline = Clock::now() + kLimit;
    while (tid_->load() == 0 && Clock::now() < deadline) std::this_thread::yield();
    return !finishedWithin(0ms) && awaitAsleep(tid_->load()) && !finishedWithin(0ms);
  }
  bool finishedWithin(Clock::duration limit) {
    return resultTaken_ || done_.wait_for(limit) == std::future_status::ready;
  }
  // The result, or nothing when the call does not return within kLimit.
  std::optional<XpErr> result() {
    if (!resultTaken_) {
      if (!finishedWithin(kLimit)) return std::nullopt;
      value_ = done_.get();
      resultTaken_ = true;
    }
    return value_;
  }

 private:
  std::future<XpErr> done_;
  std::shared_ptr<std::atomic<pid_t>> tid_ = std::make_shared<std::atomic<pid_t>>(0);
  std::thread thread_;
  bool resultTaken_ = false;
  XpErr value_ = 0;
};

template <typename Call>
std::optional<XpErr> runBounded(Call call) {
  Pending pending(call);
  return pending.result();
}

union SemArgument {
  int val;
  semid_ds* buf;
  unsigned short* array;
};

// Each test names its own fresh file (or directory) and removes the
// semaphore sets its names gave rise to. A name whose key some other set
// already uses (ftok keeps only part of the inode number) is replaced.
class XpMutexTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ::signal(SIGPIPE, SIG_IGN); }

  void SetUp() override {
    name_ = makeName(false);
    if (name_.empty()) GTEST_SKIP() << "no name with an unused semaphore key";
    key_ = keys_.back();
  }
  void TearDown() override {
    for (key_t key : keys_) {
      int id = ::semget(key, 1, 0);
      if (id >= 0) ::semctl(id, 0, IPC_RMID);
    }
  }

  std::string makeName(bool directory) {
    for (int attempt = 0; attempt < 16; ++attempt) {
      std::string leaf = (directory ? "dir" : "file") + std::to_string(counter_++);
      std::string path = directory ? dir_.makeDir(leaf) : dir_.writeFile(leaf, "name");
      key_t key = ::ftok(path.c_str(), '1');
      if (key != static_cast<key_t>(-1) && ::semget(key, 1, 0) < 0) {
        keys_.push_back(key);
        return path;
      }
    }
    return {};
  }

  static int semId(key_t key) { return ::semget(key, 1, 0); }
  static int semValue(key_t key) {
    int id = semId(key);
    return id < 0 ? -1 : ::semctl(id, 0, GETVAL);
  }
  int value() const { return semValue(key_); }
  void setValue(int v) const {
    SemArgument arg{};
    arg.val = v;
    ASSERT_EQ(::semctl(semId(key_), 0, SETVAL, arg), 0);
  }
  static XpStringT<char> xs(const std::string& text) { return XpStringT<char>(text.c_str()); }

  TempDir dir_;
  std::string name_;
  key_t key_ = -1;
  std::vector<key_t> keys_;
  int counter_ = 0;
};

TEST_F(XpMutexTest, CreatorStartsAtOneAndOpenerPauses) {
  ASSERT_LT(semId(key_), 0);
  XpMutex creator(xs(name_));
  EXPECT_EQ(value(), 1);

  Clock::time_point before = Clock::now();
  XpMutex opener(xs(name_));
  EXPECT_GE(Clock::now() - before, 190ms) << "an opener leaves the creator time to set the value";
  EXPECT_EQ(value(), 1);

  // Two objects of one process still exclude each other through the set.
  EXPECT_EQ(creator.TryLock(), xperrOk);
  EXPECT_EQ(value(), 0);
  EXPECT_EQ(opener.TryLock(), xperrSyncBusy);
  EXPECT_EQ(creator.Unlock(), xperrOk);
  EXPECT_EQ(value(), 1);
}

TEST_F(XpMutexTest, DirectoryNamesWorkLikeFiles) {
  std::string folder = makeName(true);
  ASSERT_FALSE(folder.empty());
  key_t key = keys_.back();
  XpMutex mutex(xs(folder));
  EXPECT_EQ(semValue(key), 1);
  Helper other(folder);
  ASSERT_EQ(other.readLine(), "ready");
  EXPECT_EQ(mutex.TryLock(), xperrOk);
  EXPECT_EQ(other.ask("trylock"), answer("trylock", xperrSyncBusy));
  EXPECT_EQ(mutex.Unlock(), xperrOk);
  EXPECT_EQ(other.ask("trylock"), answer("trylock", xperrOk));
}

TEST_F(XpMutexTest, TwoProcessesExcludeEachOther) {
  Helper a(name_), b(name_);
  ASSERT_EQ(a.readLine(), "ready");
  ASSERT_EQ(b.readLine(), "ready");
  EXPECT_EQ(value(), 1);

  EXPECT_EQ(a.ask("lock"), answer("lock", xperrOk));
  EXPECT_EQ(value(), 0);
  EXPECT_EQ(b.ask("trylock"), answer("trylock", xperrSyncBusy));

  // A blocking lock waits until the holder lets go, and then succeeds.
  b.send("lock");
  // b sleeps in the semaphore, with no answer.
  const int id = semId(key_);
  const Clock::time_point deadline = Clock::now() + kLimit;
  while (::semctl(id, 0, GETNCNT) < 1 && Clock::now() < deadline) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(::semctl(id, 0, GETNCNT), 1);
  EXPECT_EQ(b.readLine(0ms), std::nullopt) << "b got the lock while a holds it";
  EXPECT_EQ(a.ask("unlock"), answer("unlock", xperrOk));
  EXPECT_EQ(b.readLine(), answer("lock", xperrOk));
  EXPECT_EQ(value(), 0);
  EXPECT_EQ(a.ask("trylock"), answer("trylock", xperrSyncBusy));

  EXPECT_EQ(b.ask("unlock"), answer("unlock", xperrOk));
  EXPECT_EQ(value(), 1);
  EXPECT_EQ(a.ask("trylock"), answer("trylock", xperrOk));
}

TEST_F(XpMutexTest, TryOnANameHeldElsewhereIsBusyAndLeavesTheObjectUnowned) {
  auto mutex = std::make_shared<XpMutex>(xs(name_));
  Helper holder(name_);
  ASSERT_EQ(holder.readLine(), "ready");
  ASSERT_EQ(holder.ask("lock"), answer("lock", xperrOk));

  EXPECT_EQ(mutex->TryLock(), xperrSyncBusy);
  // Not the owner: an Unlock must not give back the other process's hold.
  EXPECT_EQ(mutex->Unlock(), xperrOk);
  EXPECT_EQ(value(), 0);
  ASSERT_EQ(holder.ask("unlock"), answer("unlock", xperrOk));

  // Were the failed try still recorded as this thread's, another thread
  // would be turned away without asking the semaphore.
  EXPECT_EQ(runBounded([mutex] {
              XpErr got = mutex->TryLock();
              if (got == xperrOk) mutex->Unlock();
              return got;
            }),
            xperrOk);
  EXPECT_EQ(value(), 1);

  // A blocking lock outlasts another process's limited hold.
  ASSERT_EQ(holder.ask("hold 1"), answer("hold", xperrOk));
  Pending lock([mutex] { return mutex->Lock(); });
  EXPECT_EQ(holder.readLine(), "released");
  EXPECT_EQ(lock.result(), xperrOk);
  EXPECT_EQ(value(), 0);
  EXPECT_EQ(holder.ask("trylock"), answer("trylock", xperrSyncBusy));
  // The lock was taken on another thread, which alone may give it back.
  EXPECT_EQ(mutex->Unlock(), xperrOk);
  EXPECT_EQ(value(), 0);
}

TEST_F(XpMutexTest, AHolderThatEndsFreesTheName) {
  enum class End { Exit, OwnSigkill, ForeignSigkill };
  for (End end : {End::Exit, End::OwnSigkill, End::ForeignSigkill}) {
    SCOPED_TRACE(static_cast<int>(end));
    Helper holder(name_);
    ASSERT_EQ(holder.readLine(), "ready");
    ASSERT_EQ(holder.ask("lock"), answer("lock", xperrOk));
    XpMutex mutex(xs(name_));
    EXPECT_EQ(mutex.TryLock(), xperrSyncBusy);

    switch (end) {
      case End::Exit:
        EXPECT_EQ(holder.ask("exit"), "bye");
        break;
      case End::OwnSigkill:
        holder.send("crash");
        break;
      case End::ForeignSigkill:
        ASSERT_EQ(::kill(holder.pid(), SIGKILL), 0);
        break;
    }
    std::optional<int> status = holder.waitExit();
    ASSERT_TRUE(status.has_value());
    if (end == End::Exit) {
      EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
    } else {
      EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL);
    }
    EXPECT_EQ(value(), 1);
    EXPECT_EQ(mutex.TryLock(), xperrOk);
    EXPECT_EQ(mutex.Unlock(), xperrOk);
    EXPECT_EQ(value(), 1);
  }
}

TEST_F(XpMutexTest, ADestroyedOwnerKeepsTheHoldUntilItsProcessEnds) {
  Helper holder(name_);
  ASSERT_EQ(holder.readLine(), "ready");
  ASSERT_EQ(holder.ask("lock"), answer("lock", xperrOk));
  ASSERT_EQ(holder.ask("reopen"), "reopened");
  EXPECT_EQ(holder.ask("trylock"), answer("trylock", xperrSyncBusy));
  EXPECT_EQ(holder.ask("unlock"), answer("unlock", xperrOk));  // the new object owns nothing
  EXPECT_EQ(value(), 0);

  XpMutex mutex(xs(name_));
  EXPECT_EQ(mutex.TryLock(), xperrSyncBusy);
  EXPECT_EQ(holder.ask("exit"), "bye");
  ASSERT_TRUE(holder.waitExit().has_value());
  EXPECT_EQ(mutex.TryLock(), xperrOk);
  EXPECT_EQ(mutex.Unlock(), xperrOk);
}

TEST_F(XpMutexTest, ADestroyedOwnerInThisProcessKeepsTheHold) {
  {
    XpMutex owner(xs(name_));
    ASSERT_EQ(owner.TryLock(), xperrOk);
  }
  EXPECT_EQ(value(), 0);
  XpMutex again(xs(name_));
  EXPECT_EQ(again.TryLock(), xperrSyncBusy);
  EXPECT_EQ(again.Unlock(), xperrOk);
  EXPECT_EQ(value(), 0);
  // TearDown removes the set, and with it this process's hold.
}

TEST_F(XpMutexTest, OnlyTryAndUnlimitedTimeoutsAreAccepted) {
  auto mutex = std::make_shared<XpMutex>(xs(name_));
  for (unsigned int timeout : {1u, 5u, 60u, 0xFFFFFFFEu}) {
    EXPECT_EQ(runBounded([mutex, timeout] { return mutex->Lock(timeout); }), xperrInvalidArgument) << timeout;
    EXPECT_EQ(value(), 1) << timeout;
  }
  // Nothing was recorded: another thread takes the mutex at once.
  EXPECT_EQ(runBounded([mutex] {
              XpErr got = mutex->TryLock();
              if (got == xperrOk) mutex->Unlock();
              return got;
            }),
            xperrOk);

  // Nor does a rejected call change an owner's count.
  ASSERT_EQ(mutex->TryLock(), xperrOk);
  EXPECT_EQ(mutex->Lock(5), xperrInvalidArgument);
  EXPECT_EQ(mutex->Unlock(), xperrOk);
  EXPECT_EQ(value(), 1);
}

TEST_F(XpMutexTest, RecursiveLocksTouchTheSemaphoreOnceEachWay) {
  auto mutex = std::make_shared<XpMutex>(xs(name_));
  Helper other(name_);
  ASSERT_EQ(other.readLine(), "ready");
  // Lock() by the owner would block for good on the taken semaphore if the
  // recursion asked it again; so the owner works on a watched thread.
  struct Record {
    std::vector<XpErr> results;
    std::vector<int> values;
  };
  auto record = std::make_shared<Record>();
  Pending owner([mutex, record, key = key_] {
    auto note = [&](XpErr err) {
      record->results.push_back(err);
      record->values.push_back(semValue(key));
    };
    note(mutex->Lock());
    note(mutex->TryLock());
    note(mutex->Lock());
    note(mutex->Unlock());
    note(mutex->Unlock());
    note(mutex->Unlock());
    note(mutex->Unlock());  // one too many
    return xperrOk;
  });
  ASSERT_EQ(owner.result(), xperrOk) << "the owner blocked on its own lock";
  EXPECT_EQ(record->results, (std::vector<XpErr>(7, xperrOk)));
  EXPECT_EQ(record->values, (std::vector<int>{0, 0, 0, 0, 0, 1, 1}));
  EXPECT_EQ(other.ask("trylock"), answer("trylock", xperrOk));
}

TEST_F(XpMutexTest, AnotherThreadOfTheOwnerWaitsOnTheObjectNotTheSemaphore) {
  auto mutex = std::make_shared<XpMutex>(xs(name_));
  ASSERT_EQ(mutex->TryLock(), xperrOk);
  ASSERT_EQ(value(), 0);
  // Free the semaphore behind the object's back: a thread that asked it
  // would now get it.
  setValue(1);
  EXPECT_EQ(runBounded([mutex] { return mutex->TryLock(); }), xperrSyncBusy);
  EXPECT_EQ(value(), 1);
  setValue(0);

  Pending waiter([mutex] {
    XpErr got = mutex->Lock();
    if (got == xperrOk) mutex->Unlock();
    return got;
  });
  EXPECT_TRUE(waiter.waiting()) << "the second thread got an owned mutex";
  EXPECT_EQ(mutex->Unlock(), xperrOk);
  EXPECT_EQ(waiter.result(), xperrOk);
  EXPECT_EQ(value(), 1);
}

TEST_F(XpMutexTest, ANameThatIsNoExistingPathHasNoSemaphore) {
  auto privateSets = [] {
    std::ifstream table("/proc/sysvipc/sem");
    std::string line;
    int count = 0;
    std::getline(table, line);  // heading
    while (std::getline(table, line)) {
      std::istringstream fields(line);
      long long key = -1;
      if (fields >> key && key == 0) ++count;
    }
    return count;
  };
  int privateBefore = privateSets();
  const std::string names[] = {"", dir_ / "missing", "/nonexistent-xp-test-dir/name", dir_ / "missing/deeper"};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    auto mutex = std::make_shared<XpMutex>(xs(name));
    EXPECT_EQ(mutex->TryLock(), xperrSyncInvalidObject);
    EXPECT_EQ(runBounded([mutex] { return mutex->Lock(); }), xperrSyncInvalidObject);
    EXPECT_EQ(mutex->Unlock(), xperrOk);
    // The failure left nothing owned: another thread fails the same way
    // rather than finding the object busy.
    EXPECT_EQ(runBounded([mutex] { return mutex->TryLock(); }), xperrSyncInvalidObject);
  }
  EXPECT_EQ(privateSets(), privateBefore) << "a private semaphore set was made";
}

TEST_F(XpMutexTest, AFailedSystemStepWakesThreadsWaitingOnTheObject) {
  Helper holder(name_);
  ASSERT_EQ(holder.readLine(), "ready");
  ASSERT_EQ(holder.ask("lock"), answer("lock", xperrOk));

  auto mutex = std::make_shared<XpMutex>(xs(name_));
  Pending first([mutex] { return mutex->Lock(); });
  // Until the first thread sleeps in the semaphore.
  int id = semId(key_);
  Clock::time_point deadline = Clock::now() + kLimit;
  while (::semctl(id, 0, GETNCNT) < 1 && Clock::now() < deadline) std::this_thread::sleep_for(5ms);
  ASSERT_EQ(::semctl(id, 0, GETNCNT), 1);

  Pending second([mutex] { return mutex->Lock(); });
  EXPECT_TRUE(second.waiting());

  // Taking the set away makes the first thread's system-wide step fail.
  ASSERT_EQ(::semctl(id, 0, IPC_RMID), 0);
  EXPECT_EQ(first.result(), xperrSyncInvalidObject);
  std::optional<XpErr> secondResult = second.result();
  ASSERT_TRUE(secondResult.has_value()) << "the waiting thread was not woken";
  EXPECT_NE(*secondResult, xperrOk);
}

// The file naming a mutex lives in folders every user may write: what
// another user left at its path is never followed, waited on or trusted.
TEST(XpMutexNameFile, MadeOrOpenedOnlyAsARegularFileOfThisUserOrRoot) {
  const struct {
    const char* label;
    Planted planted;
    XpErr expected;
  } cases[] = {
      {"nothing there", Planted::Nothing, xperrOk},
      {"a file of this user's", Planted::OwnFile, xperrOk},
      {"a link to a path where nothing is", Planted::LinkToNothing, xperrFileAccessDenied},
      {"a link to an existing file", Planted::LinkToFile, xperrFileAccessDenied},
      {"a FIFO", Planted::Fifo, xperrFileAccessDenied},
      {"a folder", Planted::Folder, xperrFileOpenFailed},
      {"a file of the user nobody's", Planted::OtherUsersFile, xperrFileAccessDenied},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    if (c.planted == Planted::OtherUsersFile && ::geteuid() != 0) continue;  // only root can act as nobody
    TempDir dir;
    // Like /var/tmp: sticky, writable by all, reachable by nobody.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    const std::string shared = dir.makeDir("shared");
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    const std::string path = shared + "/name";
    const std::string elsewhere = dir / "elsewhere";
    ASSERT_EQ(plant(c.planted, path, elsewhere), "");
    struct stat before {};
    ::stat(elsewhere.c_str(), &before);

    Pending call([path] { return XpMutex::CreateNameFile(XpStringT<char>(path.c_str())); });
    std::optional<XpErr> result = call.result();
    if (!result) {
      // Stuck opening the FIFO: a writer lets the call go.
      int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (writer >= 0) ::close(writer);
    }
    ASSERT_TRUE(result.has_value()) << "the call hung";
    EXPECT_EQ(*result, c.expected);

    expectPlantedUntouched(c.planted, path, elsewhere, before);
    if (c.planted == Planted::Nothing) {
      struct stat made {};
      ASSERT_EQ(::lstat(path.c_str(), &made), 0);
      EXPECT_EQ(made.st_mode & 022, 0u) << "others may change the file";
    }
  }
  EXPECT_EQ(XpMutex::CreateNameFile(XpStringT<char>("")), xperrFileInvalidArgument);
}

}  // namespace
