/*
 * Tests WebClientHttp, with a FakeHttpServer standing in for the network. Post sends the request
 * and waits for the response header. checkStatusCode, GetResponseField and Read then work on that
 * answer, and without a header from Post they give 0x8A00. Results are the client's 0x8Axx codes,
 * with 0 for success.
 */
#include <gtest/gtest.h>

#include "FakeHttpServer.h"
#include "WebClientHttp.h"

namespace {

class WebClientHttpTest : public testing::Test {
 protected:
  // Builds a new client from the current `reachable` and server settings, so a test changes those
  // before calling it.
  WebClientHttp client(const std::string& address = "https://auth.example.test/qn/auth") {
    WebClientHttpOptions options;
    options.reachability = std::make_shared<FakeReachability>(reachable);
    options.streamFactory = server.factory();
    return WebClientHttp(address, options);
  }

  FakeHttpServer server;
  bool reachable = true;
};

TEST_F(WebClientHttpTest, StatusLineMapsToCodes) {
  const struct {
    const char* line;
    long code;
  } cases[] = {
      {"HTTP/1.0 200 OK", 0},          {"HTTP/1.1 200 Fine Indeed", 0}, {"HTTP/1.0 200", 0x8A0D},
      {"HTTP/1.0  200", 0x8A18},       {"", 0x8A0D},                    {"HTTP/1.0 400 Bad", 0x8A0F},
      {"HTTP/1.0 401 x", 0x8A10},      {"HTTP/1.0 402 x", 0x8A11},      {"HTTP/1.0 403 x", 0x8A12},
      {"HTTP/1.0 404 Not Found", 0x8A13}, {"HTTP/1.0 500 x", 0x8A14},   {"HTTP/1.0 501 x", 0x8A15},
      {"HTTP/1.0 502 x", 0x8A16},      {"HTTP/1.0 503 x", 0x8A17},      {"HTTP/1.0 302 Found", 0x8A18},
      {"HTTP/1.0 abc x", 0x8A18},
  };
  // Post returns 0 whatever the status line; checkStatusCode maps it afterwards. 200 with a reason
  // is 0, while no reason or an empty line is 0x8A0D. 400 to 404 map to 0x8A0F to 0x8A13 and 500
  // to 503 to 0x8A14 to 0x8A17. Anything else, such as 302, a non-number or a doubled space, is
  // 0x8A18.
  for (const auto& c : cases) {
    server.answer.statusLine = c.line;
    auto http = client();
    ASSERT_EQ(http.Post({}, ""), 0) << c.line;
    EXPECT_EQ(http.checkStatusCode(), c.code) << c.line;
  }
}

TEST_F(WebClientHttpTest, PostFailuresAndTheirCodes) {
  const struct {
    const char* label;
    bool reachable;
    bool refuse;
    HttpStream::Wait wait;
    const char* address;
    long result;
    std::size_t requests;
  } cases[] = {
      {"no route", false, false, HttpStream::Wait::HeaderReady, "https://h/", 0x8A04, 0},
      {"empty address", true, false, HttpStream::Wait::HeaderReady, "", 0x8002, 0},
      {"request not made", true, true, HttpStream::Wait::HeaderReady, "https://h/", 0x8A00, 1},
      {"stream failed", true, false, HttpStream::Wait::Failed, "https://h/", 0x8A00, 1},
      {"silent server", true, false, HttpStream::Wait::TimedOut, "https://h/", 0x8A00, 1},
      {"ended without answer", true, false, HttpStream::Wait::AtEnd, "https://h/", 0, 1},
  };
  // No route and an empty address fail before any request, with 0x8A04 and 0x8002. A stream that
  // will not open, fails or times out counts one request and gives 0x8A00. A stream ending without
  // a header returns 0 but leaves no answer to inspect.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    server = FakeHttpServer{};
    reachable = c.reachable;
    server.refuseToOpen = c.refuse;
    server.answer.wait = c.wait;
    auto http = client(c.address);
    EXPECT_EQ(http.Post({}, "body"), c.result);
    EXPECT_EQ(server.requests.size(), c.requests);
    if (c.result != 0 || c.wait != HttpStream::Wait::HeaderReady) {
      std::string value;
      EXPECT_EQ(http.checkStatusCode(), 0x8A00);
      EXPECT_EQ(http.GetResponseField("X", value), 0x8A00);
    }
  }
}

TEST_F(WebClientHttpTest, HeaderFieldsGoOutInOrderAndUnsafeOnesAreDropped) {
  auto http = client();
  ASSERT_EQ(http.Post({{"B-Field", "2"},
                       {"A-Field", "1"},
                       {"Injected", "x\r\nEvil: yes"},
                       {"Bad Name", "v"},
                       {"Binary", "\xFF"},
                       {"Empty", ""}},
                      "payload"),
            0);
  ASSERT_EQ(server.requests.size(), 1u);
  // Fields go out sorted by name. A value with CR or LF, a name with a space, or a value byte
  // above 0x7F is dropped, while an empty value is kept.
  std::vector<std::pair<std::string, std::string>> expected{{"A-Field", "1"}, {"B-Field", "2"}, {"Empty", ""}};
  EXPECT_EQ(server.requests[0].headers, expected);
  EXPECT_EQ(server.requests[0].body, "payload");
}

TEST_F(WebClientHttpTest, ResponseFieldsIgnoreCaseAndNeedStatus200) {
  server.answer.fields = {{"X-QN-Status", "OK"}, {"x-qn-status", "second"}, {"Latin", "caf\xE9"}};
  auto http = client();
  ASSERT_EQ(http.Post({}, ""), 0);
  std::string value;
  // Names match regardless of case and the first matching field wins, so "second" is never seen; a
  // missing field gives 0x8A0C and a non-ASCII value 0x8A00.
  EXPECT_EQ(http.GetResponseField("x-QN-STATUS", value), 0);
  EXPECT_EQ(value, "OK");
  EXPECT_EQ(http.GetResponseField("Missing", value), 0x8A0C);
  EXPECT_EQ(http.GetResponseField("Latin", value), 0x8A00);

  server.answer.statusLine = "HTTP/1.0 403 Forbidden";
  auto refused = client();
  ASSERT_EQ(refused.Post({}, ""), 0);
  // With a status other than 200, a field lookup returns that status's code, here 0x8A12 for 403.
  EXPECT_EQ(refused.GetResponseField("X-QN-Status", value), 0x8A12);
}

TEST_F(WebClientHttpTest, ReadJoinsEarlyAndLaterBytesAndKeepsTheRest) {
  server.answer.bodyWithHeader = "0123456789";
  server.answer.laterChunks = {"abcdef", "ghij"};
  auto http = client();
  ASSERT_EQ(http.Post({}, ""), 0);
  char buffer[8] = {};
  std::int64_t length = -1;
  // Read serves the bytes that came with the header before touching the stream, so no read size is
  // logged yet. The next Read joins the six early bytes left with two from the first later chunk.
  // Once all are used, Read returns 0 with length 0.
  ASSERT_EQ(http.Read(buffer, 4, length), 0);  // less than arrived early
  EXPECT_EQ(std::string(buffer, length), "0123");
  EXPECT_TRUE(server.readSizes.empty());
  ASSERT_EQ(http.Read(buffer, 8, length), 0);
  EXPECT_EQ(std::string(buffer, length), "456789ab");
  ASSERT_EQ(http.Read(buffer, 8, length), 0);
  EXPECT_EQ(std::string(buffer, length), "cdefghij");
  ASSERT_EQ(http.Read(buffer, 8, length), 0);
  EXPECT_EQ(length, 0);
}

TEST_F(WebClientHttpTest, ReadArgumentsAndStreamErrors) {
  std::int64_t length = 0;
  char buffer[4];
  auto idle = client();
  EXPECT_EQ(idle.Read(nullptr, 4, length), 0x8002);
  EXPECT_EQ(idle.Read(buffer, 4, length), 0x8A00);  // nothing posted yet

  server.answer.laterChunks = {"ab"};
  server.answer.failAfterChunks = true;
  auto broken = client();
  ASSERT_EQ(broken.Post({}, ""), 0);
  length = 99;
  // A stream error gives 0x8A09 and leaves length as it was.
  EXPECT_EQ(broken.Read(buffer, 4, length), 0x8A09);
  EXPECT_EQ(length, 99);
}

TEST_F(WebClientHttpTest, OffsetsAndCloseAndScheme) {
  auto http = client();
  std::int64_t offset = 5;
  // Seeking is refused with 0x8001, and the offset reads back as 0.
  EXPECT_EQ(http.SetOffset(10), 0x8001);
  EXPECT_EQ(http.GetOffset(offset), 0);
  EXPECT_EQ(offset, 0);
  EXPECT_EQ(http.GetMaxReadSize(), 0x7FFFFFFF);
  EXPECT_TRUE(http.CheckOpen());
  server.answer.laterChunks = {"x"};
  ASSERT_EQ(http.Post({}, ""), 0);
  EXPECT_TRUE(http.IsOpen());
  EXPECT_EQ(http.Close(), 0);
  EXPECT_FALSE(http.IsOpen());
  EXPECT_EQ(http.checkStatusCode(), 0x8A00);
  // isTimeout(start, now, limit) holds once now - start reaches the limit: 130 - 100 = 30 counts,
  // 29.9 does not.
  EXPECT_TRUE(http.isTimeout(100.0, 130.0, 30.0));
  EXPECT_FALSE(http.isTimeout(100.0, 129.9, 30.0));
}

TEST(WebClientHttpScheme, RecognisesSchemesWithoutRegardToCase) {
  const struct {
    const char* address;
    int scheme;
  } cases[] = {
      {"https://a/", 3}, {"HTTPS://a/", 3}, {"Http://a/", 2}, {"file:///tmp/x", 1}, {"ftp://a/", 0},
      {"", 0},           {"://a", 0},       {"no scheme", 0}, {"1http://a", 0},     {"ht tp://a", 0},
  };
  // GetScheme gives 3 for https, 2 for http, 1 for file and 0 otherwise, ignoring case but
  // requiring the scheme to start the address; CheckOpen is false for ftp.
  for (const auto& c : cases) EXPECT_EQ(WebClientHttp::GetScheme(c.address), c.scheme) << c.address;
  EXPECT_FALSE(WebClientHttp("ftp://a/").CheckOpen());
}

}  // namespace
