// One table of cases for each service that unit tests fake, run against the
// fake and against the real implementation, so that the two keep the same
// contract.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "FakeProcessManager.h"
#include "FakeRunLoop.h"
#include "FakeUrlLoader.h"
#include "RunLoopDriver.h"
#include "TempDir.h"
#include "TestHttpServer.h"
#include "platform/Services.h"

namespace {

using namespace std::chrono_literals;
using platform::ProcessSerialNumber;

// ---- URL loader ----

struct Ending : platform::UrlConnectionDelegate {
  bool finished = false;
  std::optional<int> error;
  bool ended() const { return finished || error.has_value(); }
  void didReceiveResponse(platform::UrlConnection&, const platform::UrlResponse&) override {}
  void didReceiveData(platform::UrlConnection&, std::span<const std::uint8_t>) override {}
  void connectionDidFinishLoading(platform::UrlConnection&) override { finished = true; }
  void didFailWithError(platform::UrlConnection&, int e) override { error = e; }
};

// The fake on its virtual clock; a server that never answers is an address
// without a canned answer.
class FakeLoaderSide {
 public:
  std::string silentUrl() { return "http://127.0.0.1:1/silent"; }
  std::string baseUrl() { return "http://127.0.0.1:1/"; }
  platform::UrlLoader& loader() { return loader_; }
  // How long the transfer took to end, on the loop's clock (nothing: not
  // within `limit`).
  std::optional<std::chrono::milliseconds> timeToEnd(Ending& e, std::chrono::milliseconds limit) {
    const auto start = loop_.now();
    while (!e.ended() && loop_.now() - start < limit) {
      loop_.runUntilIdle();
      if (!e.ended()) loop_.advance(1ms);
    }
    if (!e.ended()) return std::nullopt;
    return loop_.now() - start;
  }

 private:
  platform::FakeRunLoop loop_;
  platform::FakeUrlLoader loader_{loop_};
};

// libcurl on a real run loop against a local server that never answers.
class RealLoaderSide {
 public:
  RealLoaderSide() { server_.route("/silent", {.neverAnswer = true}); }
  std::string silentUrl() { return server_.url("/silent"); }
  std::string baseUrl() { return server_.url("/"); }
  platform::UrlLoader& loader() { return *loader_; }
  std::optional<std::chrono::milliseconds> timeToEnd(Ending& e, std::chrono::milliseconds limit) {
    const auto start = std::chrono::steady_clock::now();
    if (!runUntil(*loop_, [&] { return e.ended(); }, limit)) return std::nullopt;
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  }

 private:
  TestHttpServer server_;
  platform::Environment env_;
  std::unique_ptr<platform::RunLoop> loop_ = platform::makeRunLoop();
  std::unique_ptr<platform::UrlLoader> loader_ = platform::makeUrlLoader(*loop_, env_);
};

template <typename Side>
class UrlLoaderContract : public ::testing::Test {
 protected:
  std::unique_ptr<platform::UrlConnection> get(const std::string& url, Ending& e,
                                               std::chrono::milliseconds timeout) {
    return side.loader().connect({.url = url, .headers = {}, .timeout = timeout}, e);
  }
  Side side;
};

using LoaderSides = ::testing::Types<FakeLoaderSide, RealLoaderSide>;
TYPED_TEST_SUITE(UrlLoaderContract, LoaderSides);

TYPED_TEST(UrlLoaderContract, SilenceForTheTimeOutFailsWithTimedOut) {
  // Long enough for the real loader to be sure of it on a busy machine.
  constexpr auto kTimeout = 700ms;
  Ending e;
  auto c = this->get(this->side.silentUrl(), e, kTimeout);
  ASSERT_TRUE(c);
  auto took = this->side.timeToEnd(e, 30s);
  ASSERT_TRUE(took.has_value()) << "the transfer never ended";
  EXPECT_EQ(e.error, platform::urlerror::kTimedOut);
  EXPECT_GE(*took, kTimeout);
}

TYPED_TEST(UrlLoaderContract, OnlyHttpAndHttpsAddressesWithAHostAreTaken) {
  const std::string base = this->side.baseUrl();  // "http://127.0.0.1:PORT/"
  const std::string hostAndPort = base.substr(7, base.size() - 8);
  const struct {
    std::string url;
    bool taken;
  } cases[] = {
      {base + "x", true},
      {"HTTP://" + hostAndPort + "/x", true},
      {"https://" + hostAndPort + "/x", true},
      {"ftp://" + hostAndPort + "/x", false},
      {"file:///etc/passwd", false},
      {"gopher://" + hostAndPort + "/x", false},
      {"http://", false},
      {"not an address", false},
      {"", false},
  };
  for (const auto& c : cases) {
    Ending e;
    auto connection = this->get(c.url, e, 5s);
    EXPECT_EQ(connection != nullptr, c.taken) << c.url;
  }
}

// ---- Process manager ----

// The fake: a process is a serial number the test hands out.
class FakeProcessSide {
 public:
  platform::ProcessManager& manager() { return manager_; }
  ProcessSerialNumber startProcess() {
    ProcessSerialNumber psn{100, static_cast<std::uint32_t>(next_++)};
    manager_.setSerialNumber(static_cast<pid_t>(psn.lowLongOfPSN), psn);
    return psn;
  }
  void endProcess(const ProcessSerialNumber& psn) { manager_.end(psn); }
  bool runUntil(const std::function<bool()>& done) {
    loop_.runUntilIdle();
    return done();
  }

 private:
  platform::FakeRunLoop loop_;
  platform::FakeProcessManager manager_{loop_};
  int next_ = 5000;
};

// /proc and pidfds: a process is a child that sleeps until killed.
class RealProcessSide {
 public:
  platform::ProcessManager& manager() { return *manager_; }
  ProcessSerialNumber startProcess() {
    children_.push_back(std::make_unique<ChildProcess>("/bin/sleep", std::vector<std::string>{"60"},
                                                       std::map<std::string, std::string>{},
                                                       temp_.makeDir("p" + std::to_string(children_.size()))));
    return manager_->serialNumberOf(children_.back()->pid()).value_or(ProcessSerialNumber{});
  }
  void endProcess(const ProcessSerialNumber& psn) {
    for (auto& child : children_) {
      if (static_cast<std::uint32_t>(child->pid()) != psn.lowLongOfPSN) continue;
      child->kill();
      child->wait(std::chrono::seconds(10));
    }
  }
  bool runUntil(const std::function<bool()>& done) { return ::runUntil(*loop_, done, 20s); }

 private:
  TempDir temp_;
  std::unique_ptr<platform::RunLoop> loop_ = platform::makeRunLoop();
  std::unique_ptr<platform::ProcessManager> manager_ = platform::makeProcessManager(*loop_);
  std::vector<std::unique_ptr<ChildProcess>> children_;
};

template <typename Side>
class ProcessManagerContract : public ::testing::Test {
 protected:
  ProcessManagerContract() {
    side.manager().setTerminationHandler([this](const ProcessSerialNumber& psn) { ended.push_back(psn); });
  }
  bool reported(const ProcessSerialNumber& psn) const {
    return std::find(ended.begin(), ended.end(), psn) != ended.end();
  }
  // A process that ran and is gone now.
  ProcessSerialNumber goneProcess() {
    ProcessSerialNumber psn = side.startProcess();
    side.endProcess(psn);
    // Unwatched, its end is reported to nobody; wait until it no longer runs.
    EXPECT_TRUE(side.runUntil([&] { return !side.manager().serialNumberOf(static_cast<pid_t>(psn.lowLongOfPSN)); }));
    return psn;
  }
  Side side;
  std::vector<ProcessSerialNumber> ended;
};

using ProcessSides = ::testing::Types<FakeProcessSide, RealProcessSide>;
TYPED_TEST_SUITE(ProcessManagerContract, ProcessSides);

// Reports come in the order of the watches, so a later watch of a gone
// process marks the moment by which an earlier report would have come.
TYPED_TEST(ProcessManagerContract, WatchesReportEndsAndOnlyEnds) {
  ProcessSerialNumber running = this->side.startProcess();
  ASSERT_NE(running, ProcessSerialNumber{});
  ProcessSerialNumber gone = this->goneProcess();
  const ProcessSerialNumber otherStart{running.highLongOfPSN + 1, running.lowLongOfPSN};
  const struct {
    const char* label;
    ProcessSerialNumber psn;
    bool reportedAtOnce;
  } cases[] = {
      {"already gone", gone, true},
      {"same pid, another start", otherStart, true},
      {"no process", ProcessSerialNumber{}, false},
      {"running", running, false},
  };
  for (const auto& c : cases) this->side.manager().watchTermination(c.psn);
  const ProcessSerialNumber marker = this->goneProcess();
  this->side.manager().watchTermination(marker);
  ASSERT_TRUE(this->side.runUntil([&] { return this->reported(marker); }));
  for (const auto& c : cases) EXPECT_EQ(this->reported(c.psn), c.reportedAtOnce) << c.label;

  // The running one is reported once it ends, and only once.
  this->side.endProcess(running);
  ASSERT_TRUE(this->side.runUntil([&] { return this->reported(running); }));
  const ProcessSerialNumber lastMarker = this->goneProcess();
  this->side.manager().watchTermination(lastMarker);
  ASSERT_TRUE(this->side.runUntil([&] { return this->reported(lastMarker); }));
  EXPECT_EQ(std::count(this->ended.begin(), this->ended.end(), running), 1);
  EXPECT_EQ(std::count(this->ended.begin(), this->ended.end(), gone), 1);
}

}  // namespace
