// The test server itself, checked with plain sockets so that a fault in it
// cannot hide behind the same fault in the client under test.

#include "TestHttpServer.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Blocking IPv4 loopback client that connects in its constructor, keeps errno when that fails so
// refusals can be checked, and closes the descriptor on destruction.
class Socket {
 public:
  explicit Socket(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // connect is attempted only if socket() succeeded; error_ then holds errno from whichever call
    // failed.
    connected_ = fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    error_ = connected_ ? 0 : errno;
  }
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool connected() const { return connected_; }
  int error() const { return error_; }

  // send may write only part of the data, so the loop resends the rest. MSG_NOSIGNAL makes a write
  // to a closed peer return an error instead of raising SIGPIPE. Returns false on an error or a
  // zero-byte send.
  bool send(std::string_view data) {
    while (!data.empty()) {
      ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // errno of the read that ended the last receive(), 0 for an orderly end.
  int endError() const { return endError_; }

  // Reads until the server closes or `limit` passes; `closed` tells which.
  std::string receive(std::chrono::milliseconds limit, bool& closed) {
    std::string data;
    closed = false;
    auto deadline = Clock::now() + limit;
    char buf[65536];
    // Each poll waits at most until the deadline, rounded up to whole milliseconds so a
    // sub-millisecond remainder still waits at least 1 ms instead of spinning; a poll timeout or
    // error just rechecks the clock.
    for (auto now = Clock::now(); now < deadline; now = Clock::now()) {
      pollfd p{fd_, POLLIN, 0};
      auto wait = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
      if (::poll(&p, 1, static_cast<int>(wait)) <= 0) continue;
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      // recv returning 0 is an orderly close and a negative value an error such as a reset; either
      // ends the read with closed set.
      if (n <= 0) {
        endError_ = n < 0 ? errno : 0;
        closed = true;
        break;
      }
      data.append(buf, static_cast<std::size_t>(n));
    }
    return data;
  }

 private:
  int fd_;
  bool connected_ = false;
  int error_ = 0;
  int endError_ = 0;
};

struct Reply {
  std::string head;  // status line and header fields, each ending in CRLF
  std::string body;
  bool closed = false;
};

// Sends one request on a fresh connection and reads until close or 10 s. The head keeps the last
// header's CRLF (end + 2), and the body starts after the blank line (end + 4). For example,
// "HTTP/1.1 200 OK\r\nA: b\r\n\r\nxy" gives a head ending in "A: b\r\n" and the body "xy". Without
// a blank line everything goes to head, and a failed connect or send returns an empty Reply with
// closed false.
Reply exchange(std::uint16_t port, std::string_view request) {
  Socket s(port);
  Reply reply;
  if (!s.connected() || !s.send(request)) return reply;
  std::string all = s.receive(10s, reply.closed);
  auto end = all.find("\r\n\r\n");
  if (end == std::string::npos) return Reply{all, "", reply.closed};
  return Reply{all.substr(0, end + 2), all.substr(end + 4), reply.closed};
}

// Minimal HTTP/1.1 request with a Host field and no body.
std::string get(std::string_view target, std::string_view method = "GET") {
  return std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
}

// An exact target route wins, so /hello?v=2 gets 203. A query with no exact route falls back to
// the path's route, so /hello?v=1 gets hello world. HEAD keeps Content-Length but sends no body,
// and unrouted or malformed requests get a plain-text body naming the problem.
TEST(TestHttpServer, AnswersFromRoutesElse404) {
  TestHttpServer server;
  server.route("/hello", {.body = "hello world"});
  server.route("/hello?v=2", {.status = 203, .reason = "Made Up", .body = "second"});
  server.route("/plain", {.headers = {{"X-Kind", "plain"}}, .body = "abc"});
  server.redirect("/old", "/hello", 301);

  struct Case {
    std::string request;
    std::string statusLine;
    std::string headerLine;  // must appear in the head; empty: none
    std::string body;
  } cases[] = {
      {get("/hello"), "HTTP/1.1 200 OK", "Content-Length: 11", "hello world"},
      {get("/hello?v=1"), "HTTP/1.1 200 OK", "Connection: close", "hello world"},
      {get("/hello?v=2"), "HTTP/1.1 203 Made Up", "", "second"},
      {get("/hello", "HEAD"), "HTTP/1.1 200 OK", "Content-Length: 11", ""},
      {get("/plain"), "HTTP/1.1 200 OK", "X-Kind: plain", "abc"},
      {get("/old"), "HTTP/1.1 301 Moved Permanently", "Location: /hello", ""},
      {get("/missing"), "HTTP/1.1 404 Not Found", "", "no route for /missing\n"},
      {"NOT-HTTP\r\n\r\n", "HTTP/1.1 400 Bad Request", "", "malformed request line\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    Reply reply = exchange(server.port(), c.request);
    // Every answer must end with the server closing; otherwise exchange would wait out its full 10
    // s.
    EXPECT_TRUE(reply.closed);
    EXPECT_TRUE(reply.head.starts_with(c.statusLine + "\r\n")) << reply.head;
    if (!c.headerLine.empty()) {
      // CRLF on both sides matches a whole header line, never the prefix of a longer one or the
      // status line.
      EXPECT_NE(reply.head.find("\r\n" + c.headerLine + "\r\n"), std::string::npos) << reply.head;
    }
    EXPECT_EQ(reply.body, c.body);
  }
}

// Unrouted requests reach the handler, which sees the method, the path without its query and the
// decoded body; status 201 gets the reason Created. Recorded header names keep their sent case,
// header() looks them up case-insensitively, and values lose surrounding whitespace ("  abc "
// becomes "abc"). The chunked request, with a chunk extension and a trailer, decodes to abcdefg.
TEST(TestHttpServer, RecordsRequestsAndFallsBackToHandler) {
  TestHttpServer server;
  server.setHandler([](const TestHttpServer::Request& r) {
    return TestHttpServer::Response{.status = 201,
                                    .body = r.method + " " + r.path() + " " + r.body};
  });

  Reply sized = exchange(server.port(),
                         "POST /up?x=1 HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Token:  abc \r\n"
                         "content-length: 5\r\n\r\nhello");
  EXPECT_TRUE(sized.head.starts_with("HTTP/1.1 201 Created\r\n")) << sized.head;
  EXPECT_EQ(sized.body, "POST /up hello");
  Reply chunked = exchange(server.port(),
                           "PUT /c HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n"
                           "3\r\nabc\r\n4;ext=1\r\ndefg\r\n0\r\nTrailer: t\r\n\r\n");
  EXPECT_EQ(chunked.body, "PUT /c abcdefg");

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/up?x=1");
  EXPECT_EQ(requests[0].version, "HTTP/1.1");
  EXPECT_EQ(
      requests[0].headers,
      (httpd::HeaderList{{"Host", "127.0.0.1"}, {"X-Token", "abc"}, {"content-length", "5"}}));
  EXPECT_EQ(requests[0].header("x-token"), "abc");
  EXPECT_EQ(requests[0].body, "hello");
  EXPECT_EQ(requests[1].version, "HTTP/1.0");
  EXPECT_EQ(requests[1].body, "abcdefg");
}

// closeAfterBytes cuts the body while Content-Length still announces the full size. contentLength
// false omits the header, so the close ends the body. chunkDelay and chunkSize pace delivery
// without changing the bytes. A generated body must match generatedByte at every offset.
TEST(TestHttpServer, DeliversBodiesAsConfigured) {
  TestHttpServer server;
  std::string paced(100, 'p');
  server.route("/cut", {.body = std::string(1000, 'x'), .closeAfterBytes = 10});
  server.route("/unsized", {.body = "until close", .contentLength = false});
  server.route("/paced", {.body = paced, .chunkDelay = 5ms, .chunkSize = 30});
  server.route("/generated", {.streamedBody = TestHttpServer::generatedBody(3'000'001)});
  server.route("/generated-cut",
               {.streamedBody = TestHttpServer::generatedBody(1 << 20), .closeAfterBytes = 70'000});

  // Reference bytes are built once; /generated-cut expects the first 70000 of them, since
  // generated bytes are compared by offset alone.
  std::string generated(3'000'001, '\0');
  for (std::size_t i = 0; i < generated.size(); ++i)
    generated[i] = static_cast<char>(TestHttpServer::generatedByte(i));

  struct Case {
    std::string target;
    std::string lengthLine;  // empty: no Content-Length expected
    std::string body;
  } cases[] = {
      {"/cut", "Content-Length: 1000", std::string(10, 'x')},
      {"/unsized", "", "until close"},
      {"/paced", "Content-Length: 100", paced},
      {"/generated", "Content-Length: 3000001", generated},
      {"/generated-cut", "Content-Length: 1048576", generated.substr(0, 70'000)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    Reply reply = exchange(server.port(), get(c.target));
    EXPECT_TRUE(reply.closed);
    bool hasLength = reply.head.find("Content-Length:") != std::string::npos;
    EXPECT_EQ(hasLength, !c.lengthLine.empty()) << reply.head;
    if (hasLength) {
      EXPECT_NE(reply.head.find(c.lengthLine + "\r\n"), std::string::npos) << reply.head;
    }
    // Uses == rather than EXPECT_EQ so that a mismatch of megabyte bodies prints only the size.
    EXPECT_TRUE(reply.body == c.body) << "got " << reply.body.size() << " bytes";
  }
}

// Both routes stop after 100 bytes; /fin must end with an orderly close (endError 0) and /rst with
// ECONNRESET from recv.
TEST(TestHttpServer, ClosesEarlyInOrderOrWithAReset) {
  TestHttpServer server;
  server.route("/fin", {.body = std::string(1000, 'f'), .closeAfterBytes = 100});
  server.route("/rst", {.body = std::string(1000, 'r'), .closeAfterBytes = 100, .resetAtLimit = true});
  for (const char* target : {"/fin", "/rst"}) {
    Socket s(server.port());
    ASSERT_TRUE(s.connected() && s.send(get(target)));
    bool closed = false;
    s.receive(10s, closed);
    EXPECT_TRUE(closed) << target;
    EXPECT_EQ(s.endError(), std::string(target) == "/rst" ? ECONNRESET : 0) << target;
  }
}

// The held connection gets no bytes and stays open for 200 ms while /ok is answered on another
// connection, so one silent client does not block the server; stop() must then close the held
// connection.
TEST(TestHttpServer, NeverAnswerHoldsConnectionWhileOthersAreServed) {
  TestHttpServer server;
  server.route("/hang", {.neverAnswer = true});
  server.route("/ok", {.body = "ok"});

  Socket hanging(server.port());
  ASSERT_TRUE(hanging.connected());
  ASSERT_TRUE(hanging.send(get("/hang")));
  // Waiting until the request is recorded ensures the server has read it before the silence is
  // measured.
  ASSERT_TRUE(server.waitForRequests(1, 10s));
  bool closed = true;
  EXPECT_EQ(hanging.receive(200ms, closed), "");
  EXPECT_FALSE(closed);

  EXPECT_EQ(exchange(server.port(), get("/ok")).body, "ok");

  server.stop();
  EXPECT_EQ(hanging.receive(10s, closed), "");
  EXPECT_TRUE(closed);
}

// refusedPort must have no listener, so connect fails with ECONNREFUSED.
TEST(TestHttpServer, RefusedPortRefusesConnections) {
  Socket s(TestHttpServer::refusedPort());
  EXPECT_FALSE(s.connected());
  EXPECT_EQ(s.error(), ECONNREFUSED);
}

}  // namespace

namespace {

// The resuming answers that tsl-httpd and the tests' servers give.
struct RangeCase {
  const char* name;
  std::string fields;  // request header fields, each ending in CRLF
  std::string status;
  std::string contentRange;  // expected field, empty: none
  std::string body;
};

class TestHttpServerRangeTest : public ::testing::TestWithParam<RangeCase> {};

// The handler serves a ten-byte body, whose byte at offset k is '0' + k, through
// TestHttpServer::ranged with ETag "v7" and a fixed date. Every reply, full or partial, must carry
// the ETag and Accept-Ranges: bytes.
TEST_P(TestHttpServerRangeTest, AnswersOneRangeWhenIfRangeNamesThisVersion) {
  const auto& c = GetParam();
  TestHttpServer server;
  const httpd::Validators version{"\"v7\"", "Mon, 03 Jun 2024 10:00:00 GMT"};
  server.setHandler([&](const TestHttpServer::Request& r) {
    // Fills max bytes from offset and returns max; offset 7 with max 3 yields "789".
    httpd::StreamedBody body{10, [](std::uint64_t offset, char* out, std::size_t max) {
                               for (std::size_t i = 0; i < max; ++i) out[i] = static_cast<char>('0' + offset + i);
                               return max;
                             }};
    return TestHttpServer::ranged(r, body, version);
  });
  Reply reply = exchange(server.port(), "GET /f HTTP/1.1\r\nHost: 127.0.0.1\r\n" + c.fields + "\r\n");
  EXPECT_TRUE(reply.head.starts_with("HTTP/1.1 " + c.status + " ")) << reply.head;
  EXPECT_NE(reply.head.find("ETag: \"v7\"\r\n"), std::string::npos);
  EXPECT_NE(reply.head.find("Accept-Ranges: bytes\r\n"), std::string::npos);
  if (c.contentRange.empty()) {
    EXPECT_EQ(reply.head.find("Content-Range:"), std::string::npos);
  } else {
    EXPECT_NE(reply.head.find("Content-Range: " + c.contentRange + "\r\n"), std::string::npos) << reply.head;
  }
  EXPECT_EQ(reply.body, c.body);
}

INSTANTIATE_TEST_SUITE_P(
    Ranges, TestHttpServerRangeTest,
    ::testing::Values(
        RangeCase{"NoRange", "", "200", "", "0123456789"},
        RangeCase{"OpenEnded", "Range: bytes=7-\r\n", "206", "bytes 7-9/10", "789"},
        RangeCase{"Closed", "Range: bytes=2-4\r\n", "206", "bytes 2-4/10", "234"},
        RangeCase{"LastBeyondEnd", "Range: bytes=8-99\r\n", "206", "bytes 8-9/10", "89"},
        RangeCase{"Suffix", "Range: bytes=-3\r\n", "206", "bytes 7-9/10", "789"},
        RangeCase{"BeyondEnd", "Range: bytes=10-\r\n", "416", "bytes */10", ""},
        RangeCase{"SeveralRangesGetAll", "Range: bytes=0-1,5-6\r\n", "200", "", "0123456789"},
        RangeCase{"MalformedGetsAll", "Range: bytes=x-\r\n", "200", "", "0123456789"},
        RangeCase{"OtherUnitGetsAll", "Range: lines=1-\r\n", "200", "", "0123456789"},
        RangeCase{"SameETag", "Range: bytes=7-\r\nIf-Range: \"v7\"\r\n", "206", "bytes 7-9/10", "789"},
        RangeCase{"OtherETag", "Range: bytes=7-\r\nIf-Range: \"v6\"\r\n", "200", "", "0123456789"},
        RangeCase{"WeakETagNeverMatches", "Range: bytes=7-\r\nIf-Range: W/\"v7\"\r\n", "200", "", "0123456789"},
        RangeCase{"SameDate", "Range: bytes=7-\r\nIf-Range: Mon, 03 Jun 2024 10:00:00 GMT\r\n", "206", "bytes 7-9/10",
                  "789"},
        RangeCase{"OtherDate", "Range: bytes=7-\r\nIf-Range: Sun, 02 Jun 2024 10:00:00 GMT\r\n", "200", "",
                  "0123456789"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
