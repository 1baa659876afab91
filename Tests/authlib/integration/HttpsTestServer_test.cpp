// The TLS test server the authentication tests talk to: that a verifying
// client reaches the inner server through it, that clients which cannot
// verify it get nowhere, and that stopping it frees waiting clients.

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <string>
#include <vector>

#include "CertificateMaker.h"
#include "TestHttpsServer.h"

namespace {

using namespace std::chrono_literals;

// Outcome of one post(): libcurl's result code, the HTTP status read after the transfer (it stays
// 0 when no response arrived, as on init failure), and every body byte the write callback
// received.
struct Reply {
  CURLcode code = CURLE_OK;
  long status = 0;
  std::string body;
};

// Owns the list given to CURLOPT_CONNECT_TO and frees it when post() returns by any path; it is
// declared before the transfer so the list outlives curl_easy_perform.
struct CurlList {
  curl_slist* list = nullptr;
  ~CurlList() { curl_slist_free_all(list); }
};

// libcurl write callback: appends each chunk to the std::string passed as WRITEDATA and returns
// the full byte count, because any other count makes libcurl abort the transfer with a write
// error.
size_t collect(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// One HTTP/1.0 POST the way the library sends it: TLS with peer and host
// verification, the host name mapped to the test server. An empty
// `caFile` leaves the system's trust store in place.
Reply post(const std::string& url, const std::string& connectTo, const std::string& caFile,
           const std::string& body, long timeoutMs = 30000) {
  Reply reply;
  CURL* curl = curl_easy_init();
  // Without a handle the reply carries CURLE_FAILED_INIT and status 0, so the callers' checks on
  // the code fail instead of the test crashing.
  if (curl == nullptr) {
    reply.code = CURLE_FAILED_INIT;
    return reply;
  }
  CurlList connect;
  connect.list = curl_slist_append(nullptr, connectTo.c_str());
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CONNECT_TO, connect.list);
  curl_easy_setopt(curl, CURLOPT_PROXY, "");  // never through a proxy from the environment
  // HTTP/1.0 is the version the exchange test expects the inner server to record.
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_0));
  // Peer verification checks the chain against the CA; VERIFYHOST 2 also requires the certificate
  // to name the URL's host. The refusal cases rely on both.
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!caFile.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, caFile.c_str());
  // POSTFIELDS keeps only the pointer, so body must live until curl_easy_perform returns; the
  // explicit size carries bodies of any length, NUL bytes included.
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
  // Bounds the whole transfer: 30 s by default, 120 s in the stop test so only the server's
  // stopping can end it in time.
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeoutMs);
  // NOSIGNAL keeps libcurl's time-outs off signals, since post() also runs on a std::async thread.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  reply.code = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
  curl_easy_cleanup(curl);
  return reply;
}

class HttpsTestServerTest : public testing::Test {
 protected:
  // curl_global_init must come before any easy handle and is not thread-safe, so it runs once per
  // suite before any test posts; TearDownTestSuite is its matching cleanup.
  static void SetUpTestSuite() { curl_global_init(CURL_GLOBAL_DEFAULT); }
  static void TearDownTestSuite() { curl_global_cleanup(); }
};

// Deterministic filler in which byte i is 'a' + i % 26: a size of 28 gives "abc…xyzab". A lost,
// doubled or reordered byte then shows as a body mismatch.
std::string bodyOf(std::size_t size) {
  std::string body(size, '\0');
  for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<char>('a' + i % 26);
  return body;
}

struct ExchangeCase {
  const char* name;
  std::size_t requestBytes;
  std::uint64_t answerBytes;  // 0: a short fixed answer
};

class HttpsTestServerExchange : public HttpsTestServerTest, public testing::WithParamInterface<ExchangeCase> {};

// Each case routes one path, posts through TLS and checks both directions: the answer's status and
// bytes, and the one recorded request's method, target with query, version, Host and body.
TEST_P(HttpsTestServerExchange, PostReachesTheInnerServerAndTheAnswerComesBack) {
  const ExchangeCase& c = GetParam();
  TestHttpsServer server;
  EXPECT_EQ(server.connectTo(), "auth.qn.example.test:443:127.0.0.1:" + std::to_string(server.port()));
  EXPECT_EQ(server.url("/qn/auth"), "https://auth.qn.example.test/qn/auth");

  TestHttpServer::Response answer{.status = 201, .headers = {{"Content-Type", "text/plain"}}, .body = "granted\n"};
  // A non-zero answerBytes swaps the fixed text for a generated stream of that many bytes; the 201
  // status and header stay.
  if (c.answerBytes > 0) answer.streamedBody = TestHttpServer::generatedBody(c.answerBytes);
  server.server().route("/qn/auth", answer);
  std::string body = bodyOf(c.requestBytes);

  Reply reply = post(server.url("/qn/auth?x=1"), server.connectTo(), server.caFile(), body);

  ASSERT_EQ(reply.code, CURLE_OK) << curl_easy_strerror(reply.code);
  EXPECT_EQ(reply.status, 201);
  if (c.answerBytes == 0) {
    EXPECT_EQ(reply.body, "granted\n");
  } else {
    ASSERT_EQ(reply.body.size(), c.answerBytes);
    // Mismatches are counted rather than asserted per byte, so a broken 3 MiB answer yields one
    // failure message, not millions.
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < reply.body.size(); ++i) {
      if (static_cast<std::uint8_t>(reply.body[i]) != TestHttpServer::generatedByte(i)) ++wrong;
    }
    EXPECT_EQ(wrong, 0u);
  }
  auto requests = server.server().requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/qn/auth?x=1");
  EXPECT_EQ(requests[0].version, "HTTP/1.0");
  EXPECT_EQ(requests[0].header("Host"), "auth.qn.example.test");
  // EXPECT_TRUE on == rather than EXPECT_EQ, so a mismatch prints only the size and not up to 300
  // KiB of body.
  EXPECT_TRUE(requests[0].body == body) << "request body of " << requests[0].body.size() << " bytes differs";
}

// The name lambda turns each case's name field into the test name suffix, e.g.
// Sizes/HttpsTestServerExchange.PostReachesTheInnerServerAndTheAnswerComesBack/Large.
INSTANTIATE_TEST_SUITE_P(Sizes, HttpsTestServerExchange,
                         testing::Values(ExchangeCase{"Small", 20, 0},
                                         // Several TLS records and socket buffers each way.
                                         ExchangeCase{"Large", 300 * 1024, 3 * 1024 * 1024}),
                         [](const testing::TestParamInfo<ExchangeCase>& info) { return info.param.name; });

struct RefusalCase {
  const char* name;
  const char* certificateHost;  // nullptr: the host the client uses
  // trust selects the CA file of the first client: the server's own CA, the CA of a second server,
  // or an empty string, which leaves libcurl's default trust store.
  enum class Trust { ownCa, otherCa, systemStore } trust;
};

class HttpsTestServerRefusal : public HttpsTestServerTest, public testing::WithParamInterface<RefusalCase> {};

TEST_P(HttpsTestServerRefusal, ClientThatCannotVerifyFailsAndReachesNothing) {
  const RefusalCase& c = GetParam();
  // A nullptr certificateHost is passed as an empty string, which the field's comment ties to the
  // host the client uses.
  TestHttpsServer server(std::string(TestHttpsServer::kDefaultHost), c.certificateHost ? c.certificateHost : "");
  TestHttpsServer other;  // only for its CA, which never signed `server`'s certificate
  server.server().route("/qn/auth", {.body = "granted\n"});
  std::string caFile = c.trust == RefusalCase::Trust::ownCa     ? server.caFile()
                       : c.trust == RefusalCase::Trust::otherCa ? other.caFile()
                                                                : std::string();

  // This client always asks for the default host, so in NameMismatch a trusted CA still cannot
  // save it.
  Reply refused = post(server.url("/qn/auth"), server.connectTo(), caFile, "x");

  // Each case must stop at verification; the server records no request and the client receives no
  // body.
  EXPECT_EQ(refused.code, CURLE_PEER_FAILED_VERIFICATION) << curl_easy_strerror(refused.code);
  EXPECT_EQ(refused.body, "");
  EXPECT_TRUE(server.server().requests().empty());

  // The aborted handshake left the server serving: a client that trusts
  // the CA and asks for the certificate's own name gets through.
  Reply trusted = post("https://" + server.certificateHost() + "/qn/auth", server.connectTo(server.certificateHost()),
                       server.caFile(), "x");
  EXPECT_EQ(trusted.code, CURLE_OK) << curl_easy_strerror(trusted.code);
  EXPECT_EQ(trusted.body, "granted\n");
  // Exactly one request: the refused client added none before it.
  EXPECT_EQ(server.server().requests().size(), 1u);
}

// Three cases, each breaking one condition: a name the certificate lacks with the right CA, the
// right name with a foreign CA, and the right name with no CA file.
INSTANTIATE_TEST_SUITE_P(Cases, HttpsTestServerRefusal,
                         testing::Values(RefusalCase{"NameMismatch", "other.qn.example.test", RefusalCase::Trust::ownCa},
                                         RefusalCase{"OtherCa", nullptr, RefusalCase::Trust::otherCa},
                                         RefusalCase{"NoCaFile", nullptr, RefusalCase::Trust::systemStore}),
                         [](const testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

// Checks CertificateMaker directly through OpenSSL: a leaf signed by a CA identity matches exactly
// its listed DNS names and IP addresses, is valid for a TLS server but not a TLS client, and
// malformed entries raise ossl::Error.
TEST(ServerCertificate, NamesItsHostsAndAddressesAndServesOnlyTls) {
  auto ca = certs::makeIdentity({.commonName = "CA", .authority = true}, nullptr);
  auto leaf = certs::makeIdentity({.commonName = "a.example.test",
                                   .usage = certs::LeafUsage::tlsServer,
                                   .dnsNames = {"a.example.test", "b.example.test"},
                                   .ipAddresses = {"127.0.0.1", "::1"}},
                                  &ca);
  X509* cert = leaf.cert.get();
  for (const char* host : {"a.example.test", "b.example.test"}) {
    EXPECT_EQ(X509_check_host(cert, host, 0, 0, nullptr), 1) << host;
  }
  EXPECT_EQ(X509_check_host(cert, "c.example.test", 0, 0, nullptr), 0);
  for (const char* ip : {"127.0.0.1", "::1"}) EXPECT_EQ(X509_check_ip_asc(cert, ip, 0), 1) << ip;
  EXPECT_EQ(X509_check_ip_asc(cert, "127.0.0.2", 0), 0);
  EXPECT_EQ(X509_check_purpose(cert, X509_PURPOSE_SSL_SERVER, 0), 1);
  EXPECT_EQ(X509_check_purpose(cert, X509_PURPOSE_SSL_CLIENT, 0), 0);

  // "127.0.0" has only three parts and the DNS name is empty; both must be rejected at creation.
  EXPECT_THROW(certs::makeIdentity({.commonName = "x", .ipAddresses = {"127.0.0"}}, &ca), ossl::Error);
  EXPECT_THROW(certs::makeIdentity({.commonName = "x", .dnsNames = {""}}, &ca), ossl::Error);
}

// The route never answers. waitForRequests ensures the request has reached the server before
// stop(), so the test measures release of a client already waiting rather than refusal of a new
// one.
TEST_F(HttpsTestServerTest, StoppingReleasesAClientWaitingForAnAnswer) {
  TestHttpsServer server;
  server.server().route("/qn/auth", {.neverAnswer = true});
  // The client's own time-out is far beyond the wait below, so only the
  // server's stopping can end it in time.
  auto waiting = std::async(std::launch::async, [url = server.url("/qn/auth"), connectTo = server.connectTo(),
                                                 caFile = server.caFile()] {
    return post(url, connectTo, caFile, "x", 120000);
  });
  ASSERT_TRUE(server.server().waitForRequests(1, 30s));

  server.stop();

  ASSERT_EQ(waiting.wait_for(30s), std::future_status::ready);
  Reply reply = waiting.get();
  // The transfer must fail, and not by time-out; with a 120 s limit this means stop() closed the
  // connection.
  EXPECT_NE(reply.code, CURLE_OK);
  EXPECT_NE(reply.code, CURLE_OPERATION_TIMEDOUT);
  EXPECT_EQ(reply.body, "");
}

}  // namespace
