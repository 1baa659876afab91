// The library against a real HTTPS server on 127.0.0.1: real TLS with a
// test CA, libcurl, the route table read from a file.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "QNLibExports.h"
#include "TempDir.h"
#include "TestConnectProxy.h"
#include "TestHttpsServer.h"

namespace {

using namespace std::chrono_literals;
using Response = TestHttpServer::Response;

// Route table in the kernel's text layout, with one default route (destination and mask 00000000)
// on eth0.
constexpr const char* kRoutes =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
    "eth0\t00000000\t0102A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n";
// Header only, so no route exists.
constexpr const char* kNoRoutes =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
constexpr const char* kMachineId = "0123456789abcdef0123456789abcdef\n";
// Derived from kMachineId apart from this code (see the machine id source's test).
constexpr const char* kDeviceId = "00000001004000038800000000000000c90c77cbdc4a46e584c88eb35ef2600b";

// CPU time used by the calling thread alone, in seconds. The difference around a call covers only
// work done on the test's thread.
double threadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// A listening socket nobody answers on, to tell whether a client tried it.
class Listener {
 public:
  // Binds loopback port 0 so the system picks a free port, then reads it back with getsockname;
  // any failed step throws. Connections are never accepted, so a client that connects stays in the
  // backlog.
  Listener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd_, 4) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      throw std::runtime_error("cannot listen");
    port_ = ntohs(addr.sin_port);
  }
  ~Listener() { ::close(fd_); }
  std::uint16_t port() const { return port_; }
  // Zero-timeout poll: readable means a finished connection waits in the backlog, so a client
  // connected.
  bool someoneConnected() const {
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
  }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

class TicketExchangeTest : public testing::Test {
 protected:
  // Builds the dependencies the library gets in place of its real ones. With the service "qn"
  // passed by getTicket, the request goes to auth.qn.example.test/qn/auth, as the first test
  // checks, and connectTo sends it to the local server.
  void SetUp() override {
    // The server is local; a proxy of the machine running the tests must not
    // come between.
    for (const char* name : kProxyVariables) unsetenv(name);
    deps.config = QNLib::Config{"https://auth.", ".example.test/qn/auth", {}};
    auto& http = deps.config.http;
    http.caFile = https.caFile();
    http.connectTo = {https.connectTo()};
    http.reachability = NetworkReachability::fromRouteTable(temp.writeFile("route", kRoutes));
    deps.uuidSource = PlatformUuidSource::fromMachineId(temp.writeFile("machine-id", kMachineId));
    // Ticket memory comes from calloc, matching the std::free in TearDown and in the table tests.
    deps.allocateZeroed = [](std::size_t size) { return std::calloc(1, size); };
  }

  // Writes into the fixture's ticket, length, status and code members.
  int getTicket(const char* login = "someone@example.org", const char* password = "pa ss") {
    return QNLibExports::getTicket(deps, "qn", login, password, "ja-JP", &ticket, &length, &status, &code);
  }

  // length bytes from ticket; meaningful only after a successful call.
  std::string ticketText() const { return std::string(static_cast<const char*>(ticket), length); }

  // Frees the last ticket and clears the proxy variables the proxy test sets, so later tests
  // connect directly.
  void TearDown() override {
    std::free(ticket);
    for (const char* name : kProxyVariables) unsetenv(name);
  }

  static constexpr const char* kProxyVariables[] = {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy",
                                                    "ALL_PROXY",  "no_proxy",    "NO_PROXY"};

  // Declared before deps, so the temp files and the server exist when SetUp reads their paths, and
  // they are destroyed after it.
  TempDir temp;
  TestHttpsServer https;
  QNLibExports::Dependencies deps;
  void* ticket = nullptr;
  // -1 and nullptr mark "not written" for the checks after failed calls.
  int length = -1;
  char* status = nullptr;
  unsigned int code = 0;
};

// One POST whose form fields are joined in key order with values percent-encoded: '@' becomes %40
// and the space in "pa ss" becomes %20.
TEST_F(TicketExchangeTest, AcceptedAccountGetsTheTicketFromOnePost) {
  https.server().route("/qn/auth", Response{.headers = {{"X-QN-Status", "OK"}}, .body = "TICKET-123"});
  ASSERT_EQ(getTicket(), 0);
  EXPECT_EQ(ticketText(), "TICKET-123");
  EXPECT_STREQ(status, "OK");
  EXPECT_EQ(code, 1u);

  auto requests = https.server().requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& r = requests[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.target, "/qn/auth");
  EXPECT_EQ(r.version, "HTTP/1.0");
  EXPECT_EQ(r.body, std::string("deviceid=") + kDeviceId +
                        "&first=true&loginid=someone%40example.org&maxsize=65536&password=pa%20ss"
                        "&serviceentity=urn:service-entity:qnt&serviceid=KT0042-QNRT03370_00&type=0");
  // Compared as a list, so header order and the spelling "Content-length" both count.
  httpd::HeaderList expected{
      {"Host", "auth.qn.example.test"},
      {"Accept-Language", "ja-JP"},
      {"Content-Type", "application/x-www-form-urlencoded"},
      {"Content-length", std::to_string(r.body.size())},
      {"User-Agent", "TesselDezerudavM/1.0"},
      {"X-QN-Version", "4.0"},
  };
  EXPECT_EQ(r.headers, expected);
}

// Each row gives the server's answer and the expected result and outputs. "NG;code=1f" reads as
// hexadecimal, giving 0x1F. 80550001 exceeds 0x7FFFFFFF, and the expected code is 0x7FFFFFFF. The
// 3000-byte body arrives in 700-byte chunks, and the expected ticket is its first 1024 bytes.
TEST_F(TicketExchangeTest, ServerAnswersAndTheirResults) {
  const struct {
    const char* label;
    Response response;
    int result;
    const char* ticket;
    const char* status;
    unsigned int code;
  } cases[] = {
      {"refused with a reason", {.headers = {{"X-QN-Status", "NG;code=80550001"}}, .body = "ignored"}, 0, "", "NG",
       0x7FFFFFFF},
      {"refused with a small reason", {.headers = {{"x-qn-status", "NG;code=1f"}}}, 0, "", "NG", 0x1F},
      {"no status header", {.body = "TICKET"}, static_cast<int>(0x80000008), nullptr, nullptr, 0},
      {"not found", {.status = 404, .headers = {{"X-QN-Status", "OK"}}}, static_cast<int>(0x80078A13), nullptr,
       nullptr, 0},
      {"unavailable", {.status = 503}, static_cast<int>(0x80078A17), nullptr, nullptr, 0},
      {"redirect is not followed", {.status = 302, .headers = {{"Location", "/elsewhere"}}},
       static_cast<int>(0x80078A18), nullptr, nullptr, 0},
      {"long body", {.headers = {{"X-QN-Status", "OK"}}, .body = std::string(3000, 'x'), .chunkDelay = 5ms,
                     .chunkSize = 700},
       0, nullptr, "OK", 1},
  };
  // Outputs are reset per row so a failing row can be checked for untouched ticket and length.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::free(ticket);
    ticket = nullptr;
    status = nullptr;
    length = -1;
    https.server().route("/qn/auth", c.response);
    ASSERT_EQ(getTicket(), c.result);
    if (c.result != 0) {
      EXPECT_EQ(ticket, nullptr);
      EXPECT_EQ(length, -1);
      continue;
    }
    EXPECT_STREQ(status, c.status);
    EXPECT_EQ(code, c.code);
    if (c.ticket) EXPECT_EQ(ticketText(), c.ticket);
    else EXPECT_EQ(ticketText(), std::string(1024, 'x'));
  }
}

// Each row gets a fresh CONNECT proxy through https_proxy. proxyAdds are header lines the proxy
// puts in its own reply; the third row's "X-QN-Status: OK" must not override the server's NG.
TEST_F(TicketExchangeTest, ThroughAProxyOnlyTheServersAnswerCounts) {
  const struct {
    const char* label;
    std::vector<std::string> proxyAdds;
    Response response;
    const char* ticket;
    const char* status;
    unsigned int code;
  } cases[] = {
      {"ordinary proxy, accepted", {}, {.headers = {{"X-QN-Status", "OK"}}, .body = "TICKET-VIA-PROXY"},
       "TICKET-VIA-PROXY", "OK", 1},
      {"ordinary proxy, refused", {}, {.headers = {{"X-QN-Status", "NG;code=1f"}}}, "", "NG", 0x1F},
      // The proxy's own reply must not stand in for the server's header.
      {"proxy claims acceptance", {"X-QN-Status: OK", "X-Extra: 1"}, {.headers = {{"X-QN-Status", "NG;code=2"}}},
       "", "NG", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TestConnectProxy proxy(c.proxyAdds);
    setenv("https_proxy", proxy.url().c_str(), 1);
    https.server().route("/qn/auth", c.response);
    std::free(ticket);
    ticket = nullptr;
    int result = getTicket();
    EXPECT_EQ(result, 0);
    // Without a ticket the remaining checks would read an unset buffer.
    if (result != 0) continue;
    EXPECT_EQ(ticketText(), c.ticket);
    EXPECT_STREQ(status, c.status);
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(proxy.targets(), std::vector<std::string>{"127.0.0.1:" + std::to_string(https.port())});
  }
}

// The server never answers; with a 1.5 s header time-out the call must fail after about that long.
// 1.4 s allows for clock slack, and less than 30 % CPU rules out a busy wait.
TEST_F(TicketExchangeTest, SilentServerTimesOutWithoutSpinning) {
  https.server().route("/qn/auth", Response{.neverAnswer = true});
  deps.config.http.headerTimeout = 1500ms;
  double cpuBefore = threadCpuSeconds();
  auto wallBefore = std::chrono::steady_clock::now();
  EXPECT_EQ(getTicket(), static_cast<int>(0x80078A00));
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
  double cpu = threadCpuSeconds() - cpuBefore;
  EXPECT_GE(wall, 1.4);
  // A polling wait would keep the thread busy for the whole wait.
  EXPECT_LT(cpu, 0.3 * wall) << "cpu " << cpu << " s in " << wall << " s";
  EXPECT_EQ(ticket, nullptr);
}

// The body time-out bounds the whole body, not the gap between bytes: 1000 bytes at one per 20 ms
// would take 20 s, and the second row stops after one byte for an hour. Both must end near 1.5 s.
TEST_F(TicketExchangeTest, BodyMustArriveWithinItsTimeInAll) {
  const struct {
    const char* label;
    Response response;
  } cases[] = {
      // Each byte well within any idle limit, the whole far beyond the bound.
      {"trickling", {.headers = {{"X-QN-Status", "OK"}}, .body = std::string(1000, 't'), .chunkDelay = 20ms,
                     .chunkSize = 1}},
      {"silent after its first byte", {.headers = {{"X-QN-Status", "OK"}}, .body = "st", .chunkDelay = 1h,
                                       .chunkSize = 1}},
  };
  deps.config.http.bodyTimeout = 1500ms;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    https.server().route("/qn/auth", c.response);
    std::free(ticket);
    ticket = nullptr;
    auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(getTicket(), static_cast<int>(0x80078A09));
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count();
    EXPECT_GE(wall, 1.4);
    // The header time-out is 30 s here; only the body's bound ends this.
    EXPECT_LT(wall, 15.0);
    EXPECT_EQ(ticket, nullptr);
  }
}

// The impostor's certificate names other.example.test while the client asks for
// auth.qn.example.test. The handshake fails, so no request, and so no password, reaches it.
TEST_F(TicketExchangeTest, CertificateForAnotherHostIsRefused) {
  TestHttpsServer impostor(std::string(TestHttpsServer::kDefaultHost), "other.example.test");
  impostor.server().route("/qn/auth", Response{.headers = {{"X-QN-Status", "OK"}}, .body = "STOLEN"});
  deps.config.http.caFile = impostor.caFile();
  deps.config.http.connectTo = {impostor.connectTo()};
  EXPECT_EQ(getTicket(), static_cast<int>(0x80078A00));
  EXPECT_EQ(ticket, nullptr);
  EXPECT_TRUE(impostor.server().requests().empty());
}

// An empty CA file only has to fail somehow. A real CA that did not sign the server's certificate
// must give the verification error, and neither attempt reaches the server.
TEST_F(TicketExchangeTest, UntrustedCertificateAuthorityIsRefused) {
  https.server().route("/qn/auth", Response{.headers = {{"X-QN-Status", "OK"}}, .body = "T"});
  deps.config.http.caFile = temp.writeFile("empty-ca.pem", "");
  EXPECT_LT(getTicket(), 0);
  TestHttpsServer other;
  deps.config.http.caFile = other.caFile();  // a CA, but not the one that signed
  EXPECT_EQ(getTicket(), static_cast<int>(0x80078A00));
  EXPECT_TRUE(https.server().requests().empty());
}

// The connect mapping points at the silent Listener. With no route the call must fail before
// opening any connection, so nothing waits in the backlog.
TEST_F(TicketExchangeTest, NoRouteFailsBeforeAnyConnection) {
  Listener listener;
  deps.config.http.connectTo = {std::string(TestHttpsServer::kDefaultHost) + ":443:127.0.0.1:" +
                                std::to_string(listener.port())};
  deps.config.http.reachability = NetworkReachability::fromRouteTable(temp.writeFile("no-route", kNoRoutes));
  EXPECT_EQ(getTicket(), static_cast<int>(0x80078A04));
  EXPECT_FALSE(listener.someoneConnected());
  EXPECT_EQ(ticket, nullptr);
}

}  // namespace
