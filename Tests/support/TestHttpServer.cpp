/*
 * Records every request and every ended answer of a loopback httpd::Server, and picks each answer
 * from exact routes, a handler, or a 404. The server calls answer() for each request and the
 * logger lambda when an answer ends. Both append under mutex_ and notify the one condition
 * variable arrived_, which waitForRequests and waitForSent share with different predicates. Routes
 * and handler are read under the same lock, so a test may change them while the server runs.
 */
#include "TestHttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

// Both callbacks capture this and can run as soon as start() returns, so every member they touch
// must already be constructed.
TestHttpServer::TestHttpServer()
    : server_([this](const Request& request) { return answer(request); },
              httpd::ServerOptions{.logger = [this](const Request& request, int status, std::uint64_t bytes,
                                                    bool complete) {
                std::lock_guard lock(mutex_);
                sent_.push_back({request.target, status, bytes, complete});
                // notify_all wakes waiters of both kinds; each rechecks its own count.
                arrived_.notify_all();
              }}) {
  server_.start();
}

TestHttpServer::~TestHttpServer() {
  stop();
}

std::uint16_t TestHttpServer::port() const {
  return server_.port();
}

std::string TestHttpServer::baseUrl() const {
  return "http://127.0.0.1:" + std::to_string(port());
}

std::string TestHttpServer::url(std::string_view target) const {
  return baseUrl() + std::string(target);
}

void TestHttpServer::route(std::string target, Response response) {
  std::lock_guard lock(mutex_);
  // A later route for the same target replaces the earlier one.
  routes_.insert_or_assign(std::move(target), std::move(response));
}

void TestHttpServer::redirect(std::string from, std::string to, int status) {
  Response response;
  response.status = status;
  // No body is set, and the given status is kept as it is, even if it is not a redirect code.
  response.headers = {{"Location", std::move(to)}};
  route(std::move(from), std::move(response));
}

void TestHttpServer::setHandler(Handler handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
}

std::vector<TestHttpServer::Request> TestHttpServer::requests() const {
  std::lock_guard lock(mutex_);
  // A copy, so the caller can inspect it without holding the lock while the server keeps
  // appending.
  return requests_;
}

bool TestHttpServer::waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // With a predicate, wait_for returns the predicate's last value, so a count of 0 gives true at
  // once.
  return arrived_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

std::vector<TestHttpServer::Sent> TestHttpServer::sent() const {
  std::lock_guard lock(mutex_);
  return sent_;
}

bool TestHttpServer::waitForSent(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return arrived_.wait_for(lock, timeout, [&] { return sent_.size() >= count; });
}

TestHttpServer::Response TestHttpServer::ranged(const Request& request, StreamedBody body,
                                                const httpd::Validators& validators) {
  return httpd::rangedResponse(request, std::move(body), validators);
}

void TestHttpServer::stop() {
  server_.stop();
}

TestHttpServer::Response TestHttpServer::answer(const Request& request) {
  Handler handler;
  {
    std::lock_guard lock(mutex_);
    // The request is recorded before lookup, so requests() also lists those answered with 404.
    requests_.push_back(request);
    arrived_.notify_all();
    auto it = routes_.find(request.target);
    // For the target "/f?x=1", the key "/f?x=1" is tried first, then whatever request.path()
    // gives.
    if (it == routes_.end()) it = routes_.find(request.path());
    // Returns a copy made under the lock, so a later route() cannot change an answer already being
    // sent.
    if (it != routes_.end()) return it->second;
    // Copied, so a setHandler() during the call cannot destroy the function that is running.
    handler = handler_;
  }
  // Outside the lock, so the handler may look at requests() or add routes.
  if (handler) return handler(request);
  Response notFound;
  notFound.status = 404;
  notFound.headers = {{"Content-Type", "text/plain"}};
  // For example "no route for /missing\n".
  notFound.body = "no route for " + request.target + "\n";
  return notFound;
}

std::uint16_t TestHttpServer::refusedPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // sin_port stays 0 from the {} initialiser, so bind lets the kernel pick a free port, and
  // getsockname reads it back.
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) < 0) {
    // errno is saved first, because close may overwrite it.
    int err = errno;
    ::close(fd);
    throw std::system_error(err, std::generic_category(), "bind");
  }
  ::close(fd);
  // The socket was bound but never listened on and is now closed, so connecting is refused until
  // something else takes the port.
  return ntohs(addr.sin_port);
}

TestHttpServer::StreamedBody TestHttpServer::generatedBody(std::uint64_t size) {
  StreamedBody body;
  body.size = size;
  body.read = [](std::uint64_t offset, char* out, std::size_t max) {
    // Stepping instead of one multiplication and division per byte keeps
    // a 1 GiB body quick to produce.
    unsigned value = generatedByte(offset);
    // (i+1)*31 mod 251 equals (i*31 mod 251 + 31) mod 251. For example, offset 8 gives 248, and
    // the next byte is 248+31-251 = 28, the same as 279 mod 251.
    for (std::size_t i = 0; i < max; ++i) {
      out[i] = static_cast<char>(value);
      value += 31;
      // value is below 251 before the addition, so the sum is at most 281 and one subtraction
      // brings it back to 0..250.
      if (value >= 251) value -= 251;
    }
    return max;
  };
  return body;
}
