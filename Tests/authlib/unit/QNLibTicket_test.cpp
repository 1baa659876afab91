/*
 * Tests QNLib::getTicket against a FakeHttpServer. It covers the form and headers posted, how the
 * X-QN-Status header becomes a status word and reason code, and which failures are thrown versus
 * returned as negative codes. It also checks how much of the body becomes the ticket. config() is
 * rebuilt on every call, so changes to `reachable` or the server's answer apply to the next call.
 * The outputs start at "unset" and 77, which exposes any write.
 */
#include <gtest/gtest.h>

#include "FakeHttpServer.h"
#include "QNLib.h"

namespace {

using QNLib::KeyValueMap;

constexpr const char* kDevice = "0000000100400003880000000000000001234567890abcdef0123456789abcdef";

class GetTicketTest : public testing::Test {
 public:
  QNLib::Config config() {
    QNLib::Config c{"https://auth.", ".example.test/qn/auth", {}};
    c.http.reachability = std::make_shared<FakeReachability>(reachable);
    c.http.streamFactory = server.factory();
    return c;
  }

  long call(const std::string& login = "user", const std::string& password = "secret") {
    return QNLib::getTicket("qn", "urn:service-entity:qnt", login, password, kDevice, "KT0042-QNRT03370_00", "ja-JP",
                            ticket, status, code, config());
  }

  void answerStatus(const std::string& qnStatus, std::string body = "TICKET") {
    server.answer.fields = {{"x-qn-status", qnStatus}};
    server.answer.bodyWithHeader = std::move(body);
  }

  FakeHttpServer server;
  bool reachable = true;
  std::string ticket = "unset";
  std::string status = "unset";
  std::uint32_t code = 77;
};

TEST_F(GetTicketTest, SendsTheFormInKeyOrderToTheEndpoint) {
  answerStatus("OK");
  ASSERT_EQ(call("a b", "p@ss:word&x=y"), 0);
  ASSERT_EQ(server.requests.size(), 1u);
  const auto& request = server.requests[0];
  EXPECT_EQ(request.url, "https://auth.qn.example.test/qn/auth");
  EXPECT_EQ(request.method, "POST");
  // Fields come in key order; login and password are percent-encoded (space as %20, '@' as %40,
  // ':' '&' '=' escaped), while device and service values go out as given.
  EXPECT_EQ(request.body, std::string("deviceid=") + kDevice +
                              "&first=true&loginid=a%20b&maxsize=65536&password=p%40ss%3Aword%26x%3Dy"
                              "&serviceentity=urn:service-entity:qnt&serviceid=KT0042-QNRT03370_00&type=0");
  // Header names are in byte order, so "Content-length" with a lower-case l follows
  // "Content-Type"; its value is the body's byte count.
  std::vector<std::pair<std::string, std::string>> expected{
      {"Accept-Language", "ja-JP"},
      {"Content-Type", "application/x-www-form-urlencoded"},
      {"Content-length", std::to_string(request.body.size())},
      {"User-Agent", "TesselDezerudavM/1.0"},
      {"X-QN-Version", "4.0"},
  };
  EXPECT_EQ(request.headers, expected);
}

TEST_F(GetTicketTest, StatusHeaderGivesWordAndReasonCode) {
  const struct {
    const char* header;
    const char* word;
    std::uint32_t code;
    const char* ticket;
  } cases[] = {
      {"OK", "OK", 1, "TICKET"},
      {"OKAY", "OK", 1, "TICKET"},
      {"NG;code=80550001", "NG", 0x7FFFFFFF, ""},
      {"NG;code=1f", "NG", 0x1F, ""},
      {"NG", "NG", 1, ""},
      {"NG;code=", "NG", 0, ""},
      {"NG;code=12zz", "NG", 0x12, ""},
      {"OK;v=2", "OK", 2, "TICKET"},
  };
  // A result of 0 covers refusals too. "OKAY" still reads as OK, and only NG empties the ticket.
  // The code after "code=" is read as hex up to the first non-hex character: "12zz" gives 0x12,
  // nothing gives 0, and 0x80550001 comes back as 0x7FFFFFFF. Bare "NG" gives 1 and "OK;v=2" gives
  // 2.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header);
    answerStatus(c.header);
    ASSERT_EQ(call(), 0);
    EXPECT_EQ(status, c.word);
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(ticket, c.ticket);
  }
}

TEST_F(GetTicketTest, UnusableStatusRaisesTheLibrarysError) {
  const struct {
    std::vector<std::pair<std::string, std::string>> fields;
    QNLib::Error error;
  } cases[] = {
      {{}, QNLib::kErrorNoStatus},
      {{{"X-QN-Status", "\xFF\xFE"}}, QNLib::kErrorNoStatus},
      {{{"X-QN-Status", "MAYBE;code=1"}}, QNLib::kErrorUnknownStatus},
      {{{"X-QN-Status", "ok"}}, QNLib::kErrorUnknownStatus},
  };
  // A missing or non-text header throws kErrorNoStatus and an unknown word, lower-case "ok"
  // included, throws kErrorUnknownStatus; either way ticket and status stay "unset".
  for (const auto& c : cases) {
    server.answer.fields = c.fields;
    try {
      call();
      ADD_FAILURE() << "no error";
    } catch (QNLib::Error e) {
      EXPECT_EQ(e, c.error);
    }
    EXPECT_EQ(ticket, "unset");
    EXPECT_EQ(status, "unset");
  }
}

TEST_F(GetTicketTest, BadSchemeIsRaisedBeforeAnyRequest) {
  auto c = config();
  c.urlPrefix = "ftp://auth.";
  EXPECT_THROW(QNLib::getTicket("qn", "e", "l", "p", kDevice, "s", "en", ticket, status, code, c), QNLib::Error);
  EXPECT_TRUE(server.requests.empty());
}

TEST_F(GetTicketTest, HttpLayerFailuresBecomeNegativeCodes) {
  const struct {
    const char* label;
    std::function<void(GetTicketTest&)> setUp;
    long result;
  } cases[] = {
      {"no route", [](GetTicketTest& t) { t.reachable = false; }, static_cast<std::int32_t>(0x80078A04)},
      {"503", [](GetTicketTest& t) { t.server.answer.statusLine = "HTTP/1.1 503 Service Unavailable"; },
       static_cast<std::int32_t>(0x80078A17)},
      {"404", [](GetTicketTest& t) { t.server.answer.statusLine = "HTTP/1.1 404 Not Found"; },
       static_cast<std::int32_t>(0x80078A13)},
      {"time-out", [](GetTicketTest& t) { t.server.answer.wait = HttpStream::Wait::TimedOut; },
       static_cast<std::int32_t>(0x80078A00)},
      {"no stream", [](GetTicketTest& t) { t.server.refuseToOpen = true; }, static_cast<std::int32_t>(0x80078A00)},
      {"body breaks off",
       [](GetTicketTest& t) {
         t.answerStatus("OK", "");
         t.server.answer.laterChunks = {"TIC"};
         t.server.answer.failAfterChunks = true;
       },
       static_cast<std::int32_t>(0x80078A09)},
  };
  // The HTTP layer's failures come back as negative 0x80078Axx values while ticket and code stay
  // untouched; a time-out and a stream that will not open share 0x80078A00, and a body that breaks
  // off gives 0x80078A09.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    GetTicketTest& self = *this;
    // Each case starts from a fresh server and a reachable route so nothing carries over from the
    // previous one.
    server = FakeHttpServer{};
    reachable = true;
    answerStatus("OK");
    c.setUp(self);
    EXPECT_EQ(call(), c.result);
    EXPECT_LT(c.result, 0);
    EXPECT_EQ(ticket, "unset");
    EXPECT_EQ(code, 77u);
  }
}

TEST_F(GetTicketTest, NoRouteMakesNoRequest) {
  reachable = false;
  call();
  EXPECT_TRUE(server.requests.empty());
}

TEST_F(GetTicketTest, TicketIsTheFirst1024BytesOfTheBodyZerosIncluded) {
  std::string body(700, 'a');
  body[10] = '\0';
  answerStatus("OK", body);
  // The ticket stops at 1024 bytes: 700 from the first chunk with its NUL kept, plus 324 of the
  // 500 'b's; the 'c' chunk never enters it.
  server.answer.laterChunks = {std::string(500, 'b'), std::string(100, 'c')};
  ASSERT_EQ(call(), 0);
  ASSERT_EQ(ticket.size(), 1024u);
  EXPECT_EQ(ticket.substr(0, 700), body);
  EXPECT_EQ(ticket.substr(700), std::string(324, 'b'));
}

TEST(QNLibHelpers, PostHeaderRefusesANegativeLength) {
  KeyValueMap header;
  EXPECT_FALSE(QNLib::createPostHeader("en", -1, header));
  EXPECT_TRUE(QNLib::createPostHeader("en", 0, header));
  EXPECT_EQ(header.at("Content-length"), "0");
}

TEST(QNLibHelpers, ClientCodesConvertToTheNegativeForm) {
  EXPECT_EQ(QNLib::convertHttpCode(0x8A04), static_cast<std::int32_t>(0x80078A04));
  // Only the low 16 bits are kept, so 0x18A13 becomes 0x80078A13; zero and negative values pass
  // through unchanged.
  EXPECT_EQ(QNLib::convertHttpCode(0x18A13), static_cast<std::int32_t>(0x80078A13));
  EXPECT_EQ(QNLib::convertHttpCode(0), 0);
  EXPECT_EQ(QNLib::convertHttpCode(-5), -5);
}

}  // namespace
