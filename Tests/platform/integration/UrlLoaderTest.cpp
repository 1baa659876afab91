/*
 * Drives the platform URL loader against a local TestHttpServer. Each test sets up routes, starts
 * a transfer whose callbacks go to a Recorder, and runs the fixture's loop until the transfer ends
 * or a limit passes. The fixture members are declared so that the loop exists before the loader is
 * made from it. Cases cover callback order, redirects, failures mapped to urlerror codes, idle
 * time-outs, refused addresses, and cancelling or destroying a connection from inside its own
 * callbacks.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "RunLoopDriver.h"
#include "TestHttpServer.h"
#include "platform/Services.h"

namespace {

using namespace std::chrono_literals;

// Records every callback of one transfer.
struct Recorder : platform::UrlConnectionDelegate {
  std::vector<platform::UrlResponse> responses;
  std::string body;
  std::uint64_t bytes = 0;
  // When set, data is compared byte by byte with generatedByte instead of stored, so
  // multi-megabyte bodies are not kept; generatedOk turns false on any mismatch and stays false.
  bool checkGenerated = false;
  bool generatedOk = true;
  int finished = 0;
  std::vector<int> failures;
  // Event sequence with each run of data callbacks collapsed into one "data" entry, for example
  // response, data, finish.
  std::vector<std::string> order;
  std::function<void(platform::UrlConnection&)> onData;
  std::function<void(platform::UrlConnection&)> onResponse;

  // Ended once the transfer has finished or failed at least once.
  bool ended() const { return finished + failures.size() > 0; }
  // Each response resets body and bytes, so after a redirect only the last response's body
  // remains; the onResponse hook runs after recording.
  void didReceiveResponse(platform::UrlConnection& c, const platform::UrlResponse& r) override {
    order.push_back("response");
    responses.push_back(r);
    body.clear();
    bytes = 0;
    if (onResponse) onResponse(c);
  }
  void didReceiveData(platform::UrlConnection& c, std::span<const std::uint8_t> data) override {
    if (order.empty() || order.back() != "data") order.push_back("data");
    if (checkGenerated) {
      for (std::size_t i = 0; i < data.size(); ++i) {
        if (data[i] != TestHttpServer::generatedByte(bytes + i)) generatedOk = false;
      }
    } else {
      body.append(reinterpret_cast<const char*>(data.data()), data.size());
    }
    bytes += data.size();
    // The hook runs after the chunk has been recorded and counted.
    if (onData) onData(c);
  }
  void connectionDidFinishLoading(platform::UrlConnection&) override {
    order.push_back("finish");
    ++finished;
  }
  void didFailWithError(platform::UrlConnection&, int error) override {
    order.push_back("fail");
    failures.push_back(error);
  }
};

class UrlLoaderTest : public ::testing::Test {
 protected:
  // Starts a GET whose two headers the tests check on the server side; a null result means the
  // loader refused the request.
  std::unique_ptr<platform::UrlConnection> get(const std::string& url, Recorder& r,
                                               std::chrono::milliseconds timeout = 30s) {
    platform::UrlRequest request;
    request.url = url;
    request.timeout = timeout;
    request.headers = {{"User-Agent", "UA/1"}, {"X-Two", "2"}};
    return loader->connect(request, r);
  }
  bool runUntilEnded(Recorder& r, std::chrono::milliseconds limit = 15s) {
    return runUntil(*loop, [&] { return r.ended(); }, limit);
  }

  TestHttpServer server;
  platform::Environment env;
  std::unique_ptr<platform::RunLoop> loop = platform::makeRunLoop();
  std::unique_ptr<platform::UrlLoader> loader = platform::makeUrlLoader(*loop, env);
};

TEST_F(UrlLoaderTest, DeliversResponseThenBodyThenFinish) {
  server.route("/a", {.body = "hello"});
  Recorder r;
  auto c = get(server.url("/a"), r);
  ASSERT_TRUE(c);
  // connect() must not call the delegate synchronously; every callback has to come from the loop.
  EXPECT_TRUE(r.order.empty());  // nothing from inside connect()
  ASSERT_TRUE(runUntilEnded(r));
  EXPECT_EQ(r.order, (std::vector<std::string>{"response", "data", "finish"}));
  EXPECT_EQ(r.responses[0].statusCode, 200);
  EXPECT_EQ(r.responses[0].expectedContentLength, 5);
  EXPECT_EQ(r.body, "hello");
  auto req = server.requests().at(0);
  EXPECT_EQ(req.header("User-Agent"), "UA/1");
  EXPECT_EQ(req.header("X-Two"), "2");
}

TEST_F(UrlLoaderTest, EveryResponseOfARedirectIsReportedAndOnlyTheLastBodyKept) {
  server.route("/final", {.body = "final body"});
  server.route("/start", {.status = 301, .headers = {{"Location", "/final"}}, .body = "moved"});
  Recorder r;
  auto c = get(server.url("/start"), r);
  ASSERT_TRUE(runUntilEnded(r));
  // Both the 301 and the final 200 are reported, but the "moved" body is dropped because the
  // second response clears body.
  ASSERT_EQ(r.responses.size(), 2u);
  EXPECT_EQ(r.responses[0].statusCode, 301);
  EXPECT_EQ(r.responses[1].statusCode, 200);
  EXPECT_EQ(r.responses[1].url, server.url("/final"));
  EXPECT_EQ(r.body, "final body");
  EXPECT_EQ(r.finished, 1);
}

TEST_F(UrlLoaderTest, UnannouncedLengthIsMinusOne) {
  server.route("/n", {.body = "abc", .contentLength = false});
  Recorder r;
  auto c = get(server.url("/n"), r);
  ASSERT_TRUE(runUntilEnded(r));
  // Without Content-Length the expected length is -1 and the body ends at the close.
  EXPECT_EQ(r.responses.at(0).expectedContentLength, -1);
  EXPECT_EQ(r.body, "abc");
}

TEST_F(UrlLoaderTest, ErrorStatusIsAResponseNotAFailure) {
  server.route("/e", {.status = 404, .body = "nope"});
  Recorder r;
  auto c = get(server.url("/e"), r);
  ASSERT_TRUE(runUntilEnded(r));
  EXPECT_EQ(r.responses.at(0).statusCode, 404);
  EXPECT_EQ(r.finished, 1);
}

struct FailureCase {
  const char* name;
  std::function<std::string(TestHttpServer&)> url;
  int error;
};

class UrlLoaderFailureTest : public UrlLoaderTest, public ::testing::WithParamInterface<FailureCase> {};

// A case's url function may add a route to the fixture's server before returning the address. The
// 700 ms time-out keeps the time-out cases short. Exactly one failure with the case's code, and no
// finish, is required.
TEST_P(UrlLoaderFailureTest, FailsWithTheErrorNumber) {
  Recorder r;
  auto c = get(GetParam().url(server), r, 700ms);
  ASSERT_TRUE(c);
  ASSERT_TRUE(runUntilEnded(r));
  EXPECT_THAT(r.failures, ::testing::ElementsAre(GetParam().error));
  EXPECT_EQ(r.finished, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Platform, UrlLoaderFailureTest,
    ::testing::Values(
        FailureCase{"Refused",
                    [](TestHttpServer&) {
                      return "http://127.0.0.1:" + std::to_string(TestHttpServer::refusedPort()) + "/";
                    },
                    platform::urlerror::kCannotConnectToHost},
        FailureCase{"NeverAnswers",
                    [](TestHttpServer& s) {
                      s.route("/silent", {.neverAnswer = true});
                      return s.url("/silent");
                    },
                    platform::urlerror::kTimedOut},
        FailureCase{"StallsMidBody",
                    [](TestHttpServer& s) {
                      s.route("/stall", {.body = std::string(100, 'x'), .chunkDelay = 5s, .chunkSize = 10});
                      return s.url("/stall");
                    },
                    platform::urlerror::kTimedOut},
        FailureCase{"ClosesEarly",
                    [](TestHttpServer& s) {
                      s.route("/short", {.body = std::string(1000, 'x'), .closeAfterBytes = 100});
                      return s.url("/short");
                    },
                    platform::urlerror::kNetworkConnectionLost}),
    [](const auto& info) { return info.param.name; });

TEST_F(UrlLoaderTest, SteadySlowDataIsNotAnIdleTimeOut) {
  // 16 chunks 150 ms apart: longer in all than the time-out, while a gap
  // stays a tenth of it however slowly a busy machine runs the two ends.
  constexpr auto kTimeout = 1500ms;
  server.route("/slow", {.body = std::string(160, 's'), .chunkDelay = 150ms, .chunkSize = 10});
  Recorder r;
  const auto start = std::chrono::steady_clock::now();
  auto c = get(server.url("/slow"), r, kTimeout);
  ASSERT_TRUE(runUntilEnded(r, 60s));
  // Total time above the time-out shows the limit applies to gaps between data, not to the whole
  // transfer.
  EXPECT_GT(std::chrono::steady_clock::now() - start, kTimeout);
  EXPECT_EQ(r.finished, 1);
  EXPECT_EQ(r.body.size(), 160u);
}

TEST_F(UrlLoaderTest, MalformedOrUnsupportedAddressesCannotBeCreated) {
  // Empty, unparsable, non-http and host-less addresses must all be refused at connect time with a
  // null connection, not with a later failure.
  for (const char* url : {"", "not a url", "ftp://127.0.0.1/x", "file:///etc/passwd", "http://"}) {
    SCOPED_TRACE(url);
    Recorder r;
    EXPECT_EQ(get(url, r), nullptr);
  }
}

// A redirect to a file: address must end the transfer without finish and without any body.
TEST_F(UrlLoaderTest, RedirectToAnotherSchemeIsRefused) {
  server.route("/r", {.status = 302, .headers = {{"Location", "file:///etc/passwd"}}});
  Recorder r;
  auto c = get(server.url("/r"), r);
  ASSERT_TRUE(runUntilEnded(r));
  EXPECT_EQ(r.finished, 0);
  EXPECT_EQ(r.body, "");
}

// The body is 8 MiB, so more data would follow. A cancel in the first data callback must stop
// every later callback, finish and failure included. The loop then runs 500 ms with a never-true
// predicate to give stray callbacks time to show up.
TEST_F(UrlLoaderTest, CancelInsideADataCallbackStopsEveryCallback) {
  server.route("/big", {.streamedBody = TestHttpServer::generatedBody(8u << 20)});
  Recorder r;
  r.checkGenerated = true;
  std::unique_ptr<platform::UrlConnection> c;
  int dataCalls = 0;
  r.onData = [&](platform::UrlConnection& conn) {
    ++dataCalls;
    conn.cancel();
  };
  c = get(server.url("/big"), r);
  runUntil(*loop, [] { return false; }, 500ms);
  EXPECT_EQ(dataCalls, 1);
  EXPECT_FALSE(r.ended());
}

TEST_F(UrlLoaderTest, DestroyingTheConnectionInsideACallbackIsSafe) {
  server.route("/a", {.body = "hello"});
  Recorder r;
  std::unique_ptr<platform::UrlConnection> c;
  // Resetting the owning pointer destroys the connection while its own callback runs; afterwards
  // no callback may arrive, and a new transfer on the same loader must still complete.
  r.onResponse = [&](platform::UrlConnection&) { c.reset(); };
  c = get(server.url("/a"), r);
  runUntil(*loop, [] { return false; }, 300ms);
  EXPECT_EQ(r.responses.size(), 1u);
  EXPECT_FALSE(r.ended());
  // The loader still works afterwards.
  Recorder again;
  auto c2 = get(server.url("/a"), again);
  ASSERT_TRUE(runUntilEnded(again));
  EXPECT_EQ(again.body, "hello");
}

// A 3 MiB checked stream and a small body run at once; each Recorder must see only its own bytes,
// big verified by offset and small stored.
TEST_F(UrlLoaderTest, ConcurrentTransfersEachGetTheirOwnBody) {
  constexpr std::uint64_t kSize = 3u << 20;
  server.route("/g", {.streamedBody = TestHttpServer::generatedBody(kSize)});
  server.route("/a", {.body = "small"});
  Recorder big, small;
  big.checkGenerated = true;
  auto c1 = get(server.url("/g"), big);
  auto c2 = get(server.url("/a"), small);
  ASSERT_TRUE(runUntil(*loop, [&] { return big.ended() && small.ended(); }, 20s));
  EXPECT_EQ(big.bytes, kSize);
  EXPECT_TRUE(big.generatedOk);
  EXPECT_EQ(small.body, "small");
}

}  // namespace
