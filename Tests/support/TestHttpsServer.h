#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "TempDir.h"
#include "TestHttpServer.h"

// A TestHttpServer behind a TLS front on 127.0.0.1, for tests of clients
// that verify the server's certificate.
//
// Each server makes a fresh test CA and, signed by it, a server certificate
// whose only subjectAltName is `certificateHost` (by default the same as
// `host`, the name clients are told to use; give another to provoke a name
// mismatch). The CA certificate is in the PEM file caFile(), inside a
// folder the server owns and removes. Clients reach the front through
// connectTo(): the connect-to mapping "HOST:443:127.0.0.1:PORT".
//
// Every TLS connection (1.2 or newer) gets its own thread and its own plain
// connection to the inner server(), which answers from its routes and
// records the requests; bytes pass both ways unchanged until either side
// closes. A client whose handshake fails (say it does not trust the CA)
// never reaches the inner server. stop() and the destructor close every
// connection, also those waiting on a neverAnswer route, and join.
class TestHttpsServer {
 public:
  static constexpr std::string_view kDefaultHost = "auth.qn.example.test";

  // Throws when the certificates cannot be made or the port not bound.
  explicit TestHttpsServer(std::string host = std::string(kDefaultHost), std::string certificateHost = {});
  ~TestHttpsServer();
  TestHttpsServer(const TestHttpsServer&) = delete;
  TestHttpsServer& operator=(const TestHttpsServer&) = delete;

  TestHttpServer& server() { return inner_; }
  const TestHttpServer& server() const { return inner_; }

  const std::string& host() const { return host_; }
  const std::string& certificateHost() const { return certificateHost_; }
  std::uint16_t port() const;
  // The test CA that signed the server's certificate, PEM.
  const std::string& caFile() const { return caFile_; }

  // "HOST:443:127.0.0.1:PORT", for host() or the given host.
  std::string connectTo() const { return connectTo(host_); }
  std::string connectTo(std::string_view host) const;
  // "https://" + host() + target; for an address literal such as
  // "127.0.0.1" (whose certificate then names the address) with the port.
  std::string url(std::string_view target) const;

  // Closes every connection and ends serving, also the inner server's;
  // idempotent.
  void stop();

 private:
  struct Front;

  std::string host_;
  std::string certificateHost_;
  TempDir dir_;
  std::string caFile_;
  TestHttpServer inner_;
  std::mutex stopMutex_;
  std::unique_ptr<Front> front_;  // last: stops before the inner server goes
};
