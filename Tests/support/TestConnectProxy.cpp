#include "TestConnectProxy.h"

#include "LoopbackAddress.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>
#include <system_error>

namespace {

// A head past 8192 bytes without its blank line ends the connection; the check comes before each
// read, so up to one buffer beyond the limit can be taken in.
constexpr std::size_t kMaxRequestHead = 8192;

[[noreturn]] void throwErrno(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// "127.0.0.1:PORT" gives PORT; any other target 0.
std::uint16_t loopbackPort(const std::string& target) {
  const std::string prefix = "127.0.0.1:";
  if (target.compare(0, prefix.size(), prefix) != 0) return 0;
  std::string digits = target.substr(prefix.size());
  // At most five digits keeps stoul well inside its range before the 0xFFFF check.
  if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos) return 0;
  unsigned long port = std::stoul(digits);
  return port <= 0xFFFF ? static_cast<std::uint16_t>(port) : 0;
}

}  // namespace

TestConnectProxy::TestConnectProxy(std::vector<std::string> extraReplyLines)
    : extraReplyLines_(std::move(extraReplyLines)) {
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) throwErrno("pipe");
  wakeRead_.reset(pipeFds[0]);
  wakeWrite_.reset(pipeFds[1]);
  listen_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (listen_.get() < 0) throwErrno("socket");
  // Port 0 lets the kernel choose; getsockname then reads the chosen port back into addr for
  // url().
  sockaddr_in addr = loopbackAddress(0);
  socklen_t len = sizeof addr;
  if (::bind(listen_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_.get(), 16) != 0 ||
      ::getsockname(listen_.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    throwErrno("listen on 127.0.0.1");
  port_ = ntohs(addr.sin_port);
  // The thread starts last, after every member it uses is ready.
  acceptThread_ = std::thread([this] { acceptLoop(); });
}

TestConnectProxy::~TestConnectProxy() { stop(); }

std::string TestConnectProxy::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<std::string> TestConnectProxy::targets() const {
  std::lock_guard lock(mutex_);
  return targets_;
}

void TestConnectProxy::stop() {
  // exchange makes only the first call write the byte; later calls just join.
  if (!stopping_.exchange(true)) {
    // Never read: the pipe stays readable and wakes every poll from now on.
    char byte = 1;
    while (::write(wakeWrite_.get(), &byte, 1) < 0 && errno == EINTR) {
    }
  }
  if (acceptThread_.joinable()) acceptThread_.join();
  // tunnels_ is filled only by the accept thread, so it is read here only after that thread has
  // been joined.
  for (std::thread& tunnel : tunnels_) tunnel.join();
  tunnels_.clear();
}

bool TestConnectProxy::waitFor(int fd, short events) const {
  for (;;) {
    pollfd fds[2] = {{fd, events, 0}, {wakeRead_.get(), POLLIN, 0}};
    // No timeout: apart from activity on fd, the wake pipe is the only way out.
    int n = ::poll(fds, 2, -1);
    if (n < 0 && errno != EINTR) return false;
    // Stopping takes precedence over readiness, so no new work begins once stop() has been called.
    if (fds[1].revents != 0 || stopping_) return false;
    if (n > 0 && fds[0].revents != 0) return true;  // errors show in the next call
  }
}

bool TestConnectProxy::sendAll(int fd, const std::string& data) const {
  for (std::size_t sent = 0; sent < data.size();) {
    if (!waitFor(fd, POLLOUT)) return false;
    // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE, and MSG_DONTWAIT after the poll keeps
    // send from blocking past a stop.
    ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) sent += static_cast<std::size_t>(n);
    else if (n < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) return false;
  }
  return true;
}

void TestConnectProxy::acceptLoop() {
  while (waitFor(listen_.get(), POLLIN)) {
    int fd = ::accept4(listen_.get(), nullptr, nullptr, SOCK_CLOEXEC);
    // A failed accept is skipped and the loop waits again.
    if (fd < 0) continue;
    try {
      // If starting the thread throws, nothing else owns fd, so the handler closes it.
      tunnels_.emplace_back([this, fd] { serve(fd); });
    } catch (const std::exception&) {
      ::close(fd);
    }
  }
}

void TestConnectProxy::serve(int clientFd) {
  httpd::UniqueFd client(clientFd);
  std::string head;
  char buffer[16384];
  while (head.find("\r\n\r\n") == std::string::npos) {
    // Returning closes the client through UniqueFd without any reply.
    if (head.size() > kMaxRequestHead || !waitFor(clientFd, POLLIN)) return;
    ssize_t n = ::recv(clientFd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) return;
    if (n > 0) head.append(buffer, static_cast<std::size_t>(n));
  }
  // A client sends nothing after CONNECT until the reply, so the head is all.
  std::istringstream firstLine(head.substr(0, head.find("\r\n")));
  std::string method, target, version;
  // A malformed first line leaves fields empty, which fails the check below and gets a 403; the
  // target is recorded in every case, even when empty.
  firstLine >> method >> target >> version;
  {
    std::lock_guard lock(mutex_);
    targets_.push_back(target);
  }
  std::uint16_t port = loopbackPort(target);
  httpd::UniqueFd upstream(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr = loopbackAddress(port);
  if (method != "CONNECT" || port == 0 || upstream.get() < 0 ||
      ::connect(upstream.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    sendAll(clientFd, "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n");
    return;
  }
  std::string reply = "HTTP/1.1 200 Connection established\r\n";
  // Each extra line is sent as given, e.g. {"Proxy-Agent: x"} adds one header line before the
  // blank line that ends the reply.
  for (const std::string& line : extraReplyLines_) reply += line + "\r\n";
  if (!sendAll(clientFd, reply + "\r\n")) return;
  relay(clientFd, upstream.get());
}

void TestConnectProxy::relay(int clientFd, int upstreamFd) {
  char buffer[16384];
  for (;;) {
    pollfd fds[3] = {{clientFd, POLLIN, 0}, {upstreamFd, POLLIN, 0}, {wakeRead_.get(), POLLIN, 0}};
    if (::poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[2].revents != 0 || stopping_) return;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].revents == 0) continue;
      // Reads what one side has ready and forwards all of it to the other side, client (0) first,
      // then upstream (1).
      ssize_t n = ::recv(fds[i].fd, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
      // One side closed or failed: closing both ends the tunnel.
      if (n <= 0) return;
      if (!sendAll(fds[1 - i].fd, std::string(buffer, static_cast<std::size_t>(n)))) return;
    }
  }
}
