/*
 * Tests the C-style export layer over QNLib's ticket request and the console identifier. Each
 * ExportsTest builds Dependencies from a FakeHttpServer, a reachability stub, a fixed platform
 * UUID and a calloc-based allocator. It then calls getTicket with outputs preset to sentinels, so
 * a test can tell whether anything was written. A successful call hands back one allocated block
 * holding both ticket and status word, and the test frees it. Other tests check the console ID's
 * text and binary forms, its buffer sizing, and how ConsoleId splits UUID text into two 64-bit
 * halves.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "ConsoleId.h"
#include "FakeHttpServer.h"
#include "QNLibExports.h"

namespace {

using QNLibExports::kFail;

constexpr const char* kSampleUuid = "01234567-89AB-CDEF-0123-456789ABCDEF";
constexpr const char* kSampleText = "000000010040000388000000000000000123456789abcdef0123456789abcdef";
constexpr const char* kNoUuidText = "0000000100400003880000000000000000000000000000000000000000000000";

class ExportsTest : public testing::Test {
 public:
  ExportsTest() {
    deps.config = QNLib::Config{"https://auth.", ".example.test/qn/auth", {}};
    deps.config.http.reachability = std::make_shared<FakeReachability>(true);
    deps.config.http.streamFactory = server.factory();
    deps.uuidSource = std::make_shared<FixedUuidSource>(kSampleUuid);
    // The ticket block comes from this allocator, so it must give zeroed memory that std::free can
    // release; the "no memory" case swaps in one that returns null.
    deps.allocateZeroed = [](std::size_t size) { return std::calloc(1, size); };
    server.answer.fields = {{"X-QN-Status", "OK"}};
    server.answer.bodyWithHeader = "T1";
  }

  int getTicket(const char* word = "qn", const char* login = "l", const char* password = "p",
                const char* language = "en") {
    return QNLibExports::getTicket(deps, word, login, password, language, &ticket, &length, &status, &code);
  }

  FakeHttpServer server;
  QNLibExports::Dependencies deps;
  // Each output starts at a value a successful call replaces, so FailuresWriteNothing can prove it
  // stayed untouched.
  void* ticket = reinterpret_cast<void*>(0x1);
  int length = -7;
  char* status = nullptr;
  unsigned int code = 99;
};

TEST_F(ExportsTest, TicketBlockHoldsTicketAndStatus) {
  ASSERT_EQ(getTicket(), 0);
  ASSERT_EQ(length, 2);
  // The block is ticket bytes, a NUL, the status word and a NUL; with the two-byte ticket "T1" the
  // status begins at offset 2 + 1 = 3.
  EXPECT_EQ(std::memcmp(ticket, "T1\0OK\0", 6), 0);
  EXPECT_EQ(status, static_cast<char*>(ticket) + 3);
  EXPECT_EQ(code, 1u);
  ASSERT_EQ(server.requests.size(), 1u);
  // The export builds the device id from the UUID source and fixes the service entity and id
  // itself; the caller supplies only word, login, password and language.
  EXPECT_NE(server.requests[0].body.find(std::string("deviceid=") + kSampleText + "&"), std::string::npos);
  EXPECT_NE(server.requests[0].body.find("&serviceentity=urn:service-entity:qnt&serviceid=KT0042-QNRT03370_00&"),
            std::string::npos);
  // One free releases the ticket and the status together, since status points inside the same
  // block.
  std::free(ticket);
}

TEST_F(ExportsTest, RefusalGivesAnEmptyTicketAndTheReason) {
  server.answer.fields = {{"X-QN-Status", "NG;code=1f"}};
  ASSERT_EQ(getTicket(), 0);
  EXPECT_EQ(length, 0);
  EXPECT_STREQ(status, "NG");
  // A refusal still allocates: length 0 puts the status right after the lone NUL at offset 1, and
  // the hex code after "code=" comes back as 0x1F.
  EXPECT_EQ(status, static_cast<char*>(ticket) + 1);
  EXPECT_EQ(code, 0x1Fu);
  std::free(ticket);
}

TEST_F(ExportsTest, FailuresWriteNothing) {
  const struct {
    const char* label;
    const char* word;
    const char* login;
    const char* password;
    const char* language;
    std::function<void(ExportsTest&)> setUp;
    int result;
    std::size_t requests;
  } cases[] = {
      {"not initialised", "", "l", "p", "en", nullptr, kFail, 0},
      {"no login", "qn", nullptr, "p", "en", nullptr, kFail, 0},
      {"no password", "qn", "l", nullptr, "en", nullptr, kFail, 0},
      {"no language", "qn", "l", "p", nullptr, nullptr, kFail, 0},
      {"no status header", "qn", "l", "p", "en", [](ExportsTest& t) { t.server.answer.fields.clear(); }, kFail, 1},
      {"404", "qn", "l", "p", "en",
       [](ExportsTest& t) { t.server.answer.statusLine = "HTTP/1.0 404 Not Found"; },
       static_cast<int>(0x80078A13), 1},
      {"no route", "qn", "l", "p", "en",
       [](ExportsTest& t) { t.deps.config.http.reachability = std::make_shared<FakeReachability>(false); },
       static_cast<int>(0x80078A04), 0},
      {"bad scheme", "qn", "l", "p", "en", [](ExportsTest& t) { t.deps.config.urlPrefix = "gopher://"; }, kFail, 0},
      {"no memory", "qn", "l", "p", "en",
       [](ExportsTest& t) { t.deps.allocateZeroed = [](std::size_t) -> void* { return nullptr; }; },
       QNLibExports::kOutOfMemory, 1},
  };
  // Every case must leave all four outputs at their sentinels. An empty word, a null argument, no
  // route or a bad scheme fail without a request, while a missing status header, a 404 or a failed
  // allocation fail after one; HTTP-layer errors come back as negative 0x80078Axx codes, not
  // kFail.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ExportsTest& self = *this;
    // The fixture is shared by all cases, so the request log is cleared here and answer, prefix,
    // reachability and allocator are restored at the end of each pass.
    server.requests.clear();
    if (c.setUp) c.setUp(self);
    EXPECT_EQ(getTicket(c.word, c.login, c.password, c.language), c.result);
    EXPECT_EQ(server.requests.size(), c.requests);
    EXPECT_EQ(ticket, reinterpret_cast<void*>(0x1));
    EXPECT_EQ(length, -7);
    EXPECT_EQ(status, nullptr);
    EXPECT_EQ(code, 99u);
    // Undo for the next case.
    server.answer = FakeHttpServer::Answer{};
    server.answer.fields = {{"X-QN-Status", "OK"}};
    deps.config.urlPrefix = "https://auth.";
    deps.config.http.reachability = std::make_shared<FakeReachability>(true);
    deps.allocateZeroed = [](std::size_t size) { return std::calloc(1, size); };
  }
}

TEST_F(ExportsTest, NullOutputsAreRefusedBeforeAnyRequest) {
  int len = 0;
  char* st = nullptr;
  unsigned int cd = 0;
  void* tk = nullptr;
  // Each output pointer is nulled alone; any one of them gives kFail before a request is sent.
  EXPECT_EQ(QNLibExports::getTicket(deps, "qn", "l", "p", "en", nullptr, &len, &st, &cd), kFail);
  EXPECT_EQ(QNLibExports::getTicket(deps, "qn", "l", "p", "en", &tk, nullptr, &st, &cd), kFail);
  EXPECT_EQ(QNLibExports::getTicket(deps, "qn", "l", "p", "en", &tk, &len, nullptr, &cd), kFail);
  EXPECT_EQ(QNLibExports::getTicket(deps, "qn", "l", "p", "en", &tk, &len, &st, nullptr), kFail);
  EXPECT_TRUE(server.requests.empty());
}

TEST_F(ExportsTest, ConsoleIdTextAndBinary) {
  char text[65];
  EXPECT_EQ(QNLibExports::getConsoleID(deps, text, sizeof text), 0);
  EXPECT_STREQ(text, kSampleText);

  unsigned char binary[32];
  ASSERT_EQ(QNLibExports::getConsoleIdBinary(deps, binary), 0);
  const unsigned char expected[32] = {0x00, 0x00, 0x00, 0x01, 0x00, 0x40, 0x00, 0x03, 0x88, 0x00, 0x00,
                                      0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB,
                                      0xCD, 0xEF, 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
  EXPECT_EQ(std::memcmp(binary, expected, 32), 0);
  // A null binary buffer gives -22 rather than kFail.
  EXPECT_EQ(QNLibExports::getConsoleIdBinary(deps, nullptr), -22);

  // Without a platform UUID the call still succeeds and yields kNoUuidText.
  deps.uuidSource = std::make_shared<FixedUuidSource>(std::nullopt);
  EXPECT_EQ(QNLibExports::getConsoleID(deps, text, sizeof text), 0);
  EXPECT_STREQ(text, kNoUuidText);
}

TEST_F(ExportsTest, ConsoleIdBufferSizes) {
  const struct {
    int size;
    int textResult;
    int idResult;
    std::size_t written;
  } cases[] = {
      {0, -22, kFail, 0}, {-1, -22, kFail, 0}, {1, 64, 0, 0}, {10, 64, 0, 9}, {64, 64, 0, 63}, {65, 64, 0, 64}, {200, 64, 0, 64},
  };
  // getConsoleIdText returns 64, the full text length, for any positive size and writes at most
  // size - 1 characters plus a NUL: size 10 gives 9, 65 or more gives all 64. Sizes 0 and -1 give
  // -22 and leave the buffer alone; getConsoleID gives kFail for those and 0 for every positive
  // size, even 1.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    char buffer[256];
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(QNLibExports::getConsoleIdText(deps, buffer, c.size), c.textResult);
    if (c.size > 0) {
      EXPECT_EQ(std::strlen(buffer), c.written);
      EXPECT_EQ(std::string(buffer, c.written), std::string(kSampleText).substr(0, c.written));
    } else {
      EXPECT_EQ(buffer[0], '#');
    }
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(QNLibExports::getConsoleID(deps, buffer, c.size), c.idResult);
  }
  EXPECT_EQ(QNLibExports::getConsoleIdText(deps, nullptr, 65), -22);
  EXPECT_EQ(QNLibExports::getConsoleID(deps, nullptr, 65), kFail);
}

TEST(ConsoleIdParse, HalvesFromAnyPlatformUuidText) {
  const struct {
    std::optional<std::string> uuid;
    std::uint64_t first, second;
  } cases[] = {
      {"01234567-89AB-CDEF-0123-456789ABCDEF", 0x0123456789ABCDEFULL, 0x0123456789ABCDEFULL},
      {"0123456789abcdef0123456789abcdef", 0x0123456789ABCDEFULL, 0x0123456789ABCDEFULL},  // machine-id form
      {"12-34", 0x1234000000000000ULL, 0},
      {"{zz\xC3\xA9}abc", 0xABC0000000000000ULL, 0},
      {"", 0, 0},
      {std::nullopt, 0, 0},
      {"ffffffffffffffff1", 0xFFFFFFFFFFFFFFFFULL, 0x1000000000000000ULL},
  };
  for (const auto& c : cases) {
    // fromPlatformUuid skips every non-hex character and fills the first half from the first 16
    // hex digits, the second from the next 16, padding short input at the low end: "12-34" gives
    // 0x1234000000000000 and a seventeenth digit lands at the top of the second half.
    auto halves = ConsoleId::fromPlatformUuid(c.uuid);
    EXPECT_EQ(halves.first, c.first) << c.uuid.value_or("(none)");
    EXPECT_EQ(halves.second, c.second) << c.uuid.value_or("(none)");
  }
  std::uint64_t half = 0;
  // The result is the position just past the last digit used: two dashes plus 16 digits give 18.
  EXPECT_EQ(ConsoleId::parseHexHalf("--0123456789abcdef-rest", 0, half), 18u);
}

}  // namespace
