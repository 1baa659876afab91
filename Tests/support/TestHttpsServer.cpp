#include "TestHttpsServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "CertificateMaker.h"
#include "LoopbackAddress.h"
#include "OpenSsl.h"
#include "UniqueFd.h"

namespace {

using Clock = std::chrono::steady_clock;
using SslCtxPtr = std::unique_ptr<SSL_CTX, ossl::Deleter<SSL_CTX_free>>;
using SslPtr = std::unique_ptr<SSL, ossl::Deleter<SSL_free>>;

// A handshake that makes no progress for this long is given up.
constexpr std::chrono::seconds kHandshakeTimeout{10};
// How long a closed connection waits for the client to close its side.
constexpr std::chrono::seconds kLingerTimeout{2};

using Fd = httpd::UniqueFd;

[[noreturn]] void throwErrno(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

bool setNonBlocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

SslCtxPtr makeContext(const certs::Identity& leaf) {
  SslCtxPtr ctx(SSL_CTX_new(TLS_server_method()));
  bool ok = ctx != nullptr && SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION) == 1 &&
            SSL_CTX_use_certificate(ctx.get(), leaf.cert.get()) == 1 &&
            SSL_CTX_use_PrivateKey(ctx.get(), leaf.key.get()) == 1 && SSL_CTX_check_private_key(ctx.get()) == 1 &&
            // No session tickets: they would be written after the handshake,
            // outside the simple read-then-write flow of the relay.
            SSL_CTX_set_num_tickets(ctx.get(), 0) == 1;
  if (!ok) throw std::runtime_error("cannot set up TLS: " + ossl::takeErrors());
  SSL_CTX_set_options(ctx.get(), SSL_OP_NO_RENEGOTIATION);
  return ctx;
}

}  // namespace

struct TestHttpsServer::Front {
  Front(SslCtxPtr context, std::uint16_t innerPort);
  ~Front();
  void stop();

  std::uint16_t port = 0;

 private:
  enum class Wait { ready, stopped, timedOut };
  struct Connection {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  void acceptLoop();
  void serve(int clientFd);
  void relay(SSL* ssl, int clientFd, int upstreamFd);
  Wait waitFor(int fd, short events, std::optional<Clock::time_point> deadline = {}) const;
  bool sendAll(int fd, const char* data, std::size_t size) const;
  bool sslWriteAll(SSL* ssl, int fd, const char* data, std::size_t size) const;
  void linger(int clientFd) const;

  SslCtxPtr ctx_;
  std::uint16_t innerPort_;
  Fd listen_;
  Fd wakeRead_;
  Fd wakeWrite_;
  std::atomic<bool> stopping_{false};
  std::thread acceptThread_;
  std::vector<Connection> connections_;  // the accept thread's until it is joined
};

TestHttpsServer::Front::Front(SslCtxPtr context, std::uint16_t innerPort)
    : ctx_(std::move(context)), innerPort_(innerPort) {
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) throwErrno("pipe");
  wakeRead_.reset(pipeFds[0]);
  wakeWrite_.reset(pipeFds[1]);

  listen_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (listen_.get() < 0) throwErrno("socket");
  sockaddr_in addr = loopbackAddress(0);
  socklen_t len = sizeof addr;
  if (::bind(listen_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_.get(), 64) != 0 ||
      ::getsockname(listen_.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    throwErrno("listen on 127.0.0.1");
  }
  port = ntohs(addr.sin_port);
  acceptThread_ = std::thread([this] { acceptLoop(); });
}

TestHttpsServer::Front::~Front() {
  stop();
}

void TestHttpsServer::Front::stop() {
  if (!stopping_.exchange(true)) {
    // Never read: the pipe stays readable and wakes every poll from now on.
    char byte = 1;
    while (::write(wakeWrite_.get(), &byte, 1) < 0 && errno == EINTR) {
    }
  }
  if (acceptThread_.joinable()) acceptThread_.join();
  for (Connection& connection : connections_) connection.thread.join();
  connections_.clear();
  listen_.reset();
}

void TestHttpsServer::Front::acceptLoop() {
  while (!stopping_) {
    pollfd fds[2] = {{listen_.get(), POLLIN, 0}, {wakeRead_.get(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    int fd = ::accept4(listen_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      // Gone again before it was taken is usual; out of descriptors is not
      // and must not spin.
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      continue;
    }
    std::erase_if(connections_, [](Connection& connection) {
      if (!*connection.done) return false;
      connection.thread.join();
      return true;
    });
    try {
      auto done = std::make_shared<std::atomic<bool>>(false);
      connections_.push_back({std::thread([this, fd, done] {
                                serve(fd);
                                *done = true;
                              }),
                              done});
    } catch (const std::exception&) {
      ::close(fd);  // no thread for it: the client sees the connection closed
    }
  }
}

TestHttpsServer::Front::Wait TestHttpsServer::Front::waitFor(int fd, short events,
                                                             std::optional<Clock::time_point> deadline) const {
  for (;;) {
    int timeout = -1;
    if (deadline) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
      if (left <= 0) return Wait::timedOut;
      timeout = static_cast<int>(left);
    }
    pollfd fds[2] = {{fd, events, 0}, {wakeRead_.get(), POLLIN, 0}};
    int n = ::poll(fds, 2, timeout);
    if (n < 0 && errno != EINTR) return Wait::stopped;
    if (fds[1].revents != 0 || stopping_) return Wait::stopped;
    // Errors and hang-ups count as ready: the next read or write reports them.
    if (n > 0 && fds[0].revents != 0) return Wait::ready;
  }
}

void TestHttpsServer::Front::serve(int clientFd) {
  // A client that goes away must make writes fail with EPIPE, not end the
  // test program; the signal is directed at the writing thread, so blocking
  // it here is enough.
  sigset_t pipeSignal;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);

  Fd client(clientFd);
  SslPtr ssl(SSL_new(ctx_.get()));
  if (ssl == nullptr || SSL_set_fd(ssl.get(), clientFd) != 1) {
    ERR_clear_error();
    return;
  }
  Clock::time_point deadline = Clock::now() + kHandshakeTimeout;
  for (;;) {
    ERR_clear_error();
    int result = SSL_accept(ssl.get());
    if (result == 1) break;
    int error = SSL_get_error(ssl.get(), result);
    short events = error == SSL_ERROR_WANT_READ ? POLLIN : error == SSL_ERROR_WANT_WRITE ? POLLOUT : 0;
    // Anything else: the client refused the certificate, spoke no TLS or
    // went away; it never reaches the inner server.
    if (events == 0 || waitFor(clientFd, events, deadline) != Wait::ready) {
      ERR_clear_error();
      return;
    }
  }

  Fd upstream(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr = loopbackAddress(innerPort_);
  if (upstream.get() < 0 || ::connect(upstream.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      !setNonBlocking(upstream.get())) {
    return;
  }
  relay(ssl.get(), clientFd, upstream.get());
  ERR_clear_error();
}

void TestHttpsServer::Front::relay(SSL* ssl, int clientFd, int upstreamFd) {
  char buffer[16384];
  while (!stopping_) {
    // Client to inner server. Reads until OpenSSL has nothing buffered, so
    // that polling the socket afterwards cannot miss data.
    bool clientWantsWrite = false;
    for (;;) {
      if (stopping_) return;
      ERR_clear_error();
      int n = SSL_read(ssl, buffer, sizeof buffer);
      if (n > 0) {
        if (!sendAll(upstreamFd, buffer, static_cast<std::size_t>(n))) return;
        continue;
      }
      int error = SSL_get_error(ssl, n);
      if (error == SSL_ERROR_WANT_READ) break;
      if (error == SSL_ERROR_WANT_WRITE) {
        clientWantsWrite = true;
        break;
      }
      // The client closed or failed; closing the upstream lets the inner
      // server end its side too.
      return;
    }
    // Inner server to client.
    for (;;) {
      if (stopping_) return;
      ssize_t n = ::recv(upstreamFd, buffer, sizeof buffer, 0);
      if (n > 0) {
        if (!sslWriteAll(ssl, clientFd, buffer, static_cast<std::size_t>(n))) return;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      if (n == 0) {
        // The inner server closed after its answer: end the TLS session
        // cleanly, so the client can tell a complete body from a cut one.
        ERR_clear_error();
        SSL_shutdown(ssl);
        linger(clientFd);
      }
      return;
    }
    pollfd fds[3] = {{clientFd, static_cast<short>(POLLIN | (clientWantsWrite ? POLLOUT : 0)), 0},
                     {upstreamFd, POLLIN, 0},
                     {wakeRead_.get(), POLLIN, 0}};
    if (::poll(fds, 3, -1) < 0 && errno != EINTR) return;
    if (fds[2].revents != 0) return;
  }
}

bool TestHttpsServer::Front::sendAll(int fd, const char* data, std::size_t size) const {
  while (size > 0) {
    if (stopping_) return false;
    ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n > 0) {
      data += n;
      size -= static_cast<std::size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (waitFor(fd, POLLOUT) != Wait::ready) return false;
    } else if (n < 0 && errno != EINTR) {
      return false;
    }
  }
  return true;
}

bool TestHttpsServer::Front::sslWriteAll(SSL* ssl, int fd, const char* data, std::size_t size) const {
  while (size > 0) {
    if (stopping_) return false;
    ERR_clear_error();
    // A retry after WANT_* must repeat the same arguments, which this does:
    // nothing of the chunk was taken until a positive result.
    int n = SSL_write(ssl, data, static_cast<int>(std::min<std::size_t>(size, 1 << 20)));
    if (n > 0) {
      data += n;
      size -= static_cast<std::size_t>(n);
      continue;
    }
    int error = SSL_get_error(ssl, n);
    short events = error == SSL_ERROR_WANT_WRITE ? POLLOUT : error == SSL_ERROR_WANT_READ ? POLLIN : 0;
    if (events == 0 || waitFor(fd, events) != Wait::ready) return false;
  }
  return true;
}

void TestHttpsServer::Front::linger(int clientFd) const {
  // Closing while the client's last bytes are still unread would reset the
  // connection, and the client could lose the end of the answer; so wait,
  // briefly, for the client to close first.
  ::shutdown(clientFd, SHUT_WR);
  Clock::time_point deadline = Clock::now() + kLingerTimeout;
  char discard[4096];
  while (waitFor(clientFd, POLLIN, deadline) == Wait::ready) {
    ssize_t n = ::recv(clientFd, discard, sizeof discard, 0);
    if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) return;
  }
}

TestHttpsServer::TestHttpsServer(std::string host, std::string certificateHost)
    : host_(std::move(host)), certificateHost_(certificateHost.empty() ? host_ : std::move(certificateHost)) {
  auto ca = certs::makeIdentity({.commonName = "Tessel Test TLS CA", .authority = true}, nullptr);
  // An address literal goes into the certificate as an address, so clients
  // can reach the server as https://127.0.0.1:PORT/ without connect-to.
  in_addr parsed{};
  bool isAddress = ::inet_pton(AF_INET, certificateHost_.c_str(), &parsed) == 1;
  certs::Subject subject{.commonName = certificateHost_, .usage = certs::LeafUsage::tlsServer};
  (isAddress ? subject.ipAddresses : subject.dnsNames).push_back(certificateHost_);
  auto leaf = certs::makeIdentity(subject, &ca);
  caFile_ = dir_.writeFile("ca.pem", ossl::pem(ca.cert.get()));
  front_ = std::make_unique<Front>(makeContext(leaf), inner_.port());
}

TestHttpsServer::~TestHttpsServer() {
  stop();
}

std::uint16_t TestHttpsServer::port() const {
  return front_->port;
}

std::string TestHttpsServer::connectTo(std::string_view host) const {
  return std::string(host) + ":443:127.0.0.1:" + std::to_string(port());
}

std::string TestHttpsServer::url(std::string_view target) const {
  in_addr parsed{};
  if (::inet_pton(AF_INET, host_.c_str(), &parsed) == 1)
    return "https://" + host_ + ":" + std::to_string(port()) + std::string(target);
  return "https://" + host_ + std::string(target);
}

void TestHttpsServer::stop() {
  std::lock_guard lock(stopMutex_);
  front_->stop();
  inner_.stop();
}
