/*
 * A single-threaded HTTP/1.1 server on the loopback interface. The constructor binds, listens and
 * creates a wake-up pipe; start runs Impl::run on one thread; stop sets a flag and writes to the
 * pipe so the poll loop ends. Each connection is a Conn moving through phases: Reading gathers
 * bytes, parse turns them into a Request (head, then a length-framed or chunked body), and
 * dispatch calls the handler. answer then builds the head and switches to Sending, where pump
 * writes head and body under a per-wake-up budget and optional pacing. finish half-closes, and
 * Draining waits for the peer's close; each connection answers one request, and all Conn state is
 * used only by the server thread.
 */
#include "HttpServer.h"
#include "UniqueFd.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

namespace httpd {

namespace {

using Clock = std::chrono::steady_clock;

// Limit on the request head up to its blank line; a longer head gets 431.
constexpr std::size_t kMaxHead = 64 * 1024;
// Longest chunk-size line accepted before the body is refused as malformed.
constexpr std::size_t kMaxChunkLine = 4096;
// Most body bytes read from a streamed body, or sliced from an in-memory one, per fill.
constexpr std::size_t kStageSize = 256 * 1024;
constexpr std::size_t kReadSize = 64 * 1024;
// Per wake-up and connection, so one fast peer cannot starve the others.
constexpr std::size_t kSendBudget = std::size_t{4} << 20;
// At most this many recv calls of 64 KiB per wake-up, before other connections get their turn.
constexpr int kReadsPerWake = 16;
// After the answer: how long to wait for the peer's close before ours, so
// that stray request bytes do not turn our close into a reset that could
// destroy the answer's tail.
constexpr auto kDrainTime = std::chrono::seconds(2);
// Pause before accepting again after an accept error other than would-block.
constexpr auto kAcceptBackoff = std::chrono::milliseconds(100);

#ifdef MSG_NOSIGNAL
// Keeps a send to a vanished peer from raising SIGPIPE where the flag exists; otherwise
// acceptClients sets SO_NOSIGPIPE where that option exists.
constexpr int kSendFlags = MSG_NOSIGNAL;
#else
constexpr int kSendFlags = 0;
#endif

using Fd = httpd::UniqueFd;

// Turns the current errno into an exception; this is how the constructor's and prepareFd's
// failures reach the caller.
[[noreturn]] void throwErrno(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// Each descriptor the loop uses is made non-blocking and close-on-exec; a failure throws.
void prepareFd(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) throwErrno("fcntl");
  if (::fcntl(fd, F_SETFD, FD_CLOEXEC) < 0) throwErrno("fcntl");
}

bool wouldBlock(int err) {
  return err == EAGAIN || err == EWOULDBLOCK;
}

// ASCII-only lowering, independent of locale, used for header names and tokens.
char lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equalsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return lower(x) == lower(y); });
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// HTTP token characters (letters, digits and these symbols), used to check methods and header
// names.
bool isTokenChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool isToken(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), isTokenChar);
}

// Refuses C0 controls and DEL in the target; bytes from 0x80 up pass.
bool hasControlChars(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7f;
  });
}

template <typename T>
bool parseNumber(std::string_view s, T& out, int base = 10) {
  if (s.empty()) return false;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out, base);
  return ec == std::errc() && end == s.data() + s.size();
}

// HEAD, 1xx, 204 and 304 send no body bytes, though answer may still announce a Content-Length for
// HEAD.
bool hasNoBody(const Request& request, int status) {
  return request.method == "HEAD" || status < 200 || status == 204 || status == 304;
}

// Reading collects the request and Sending writes the answer. Holding keeps a connection the
// handler never answers, reading and discarding until an error or hang-up. Draining follows a sent
// answer with the write side shut, reading until the peer closes or the drain time ends. Closed
// marks a connection to be erased at the end of the loop round.
enum class Phase { Reading, Sending, Holding, Draining, Closed };
enum class BodyMode { None, Length, Chunked };
enum class ChunkStep { Size, Data, DataEnd, Trailer };

struct Conn {
  Fd fd;
  Phase phase = Phase::Reading;
  Clock::time_point deadline = Clock::time_point::max();

  // Request
  std::string in;
  bool headDone = false;
  Request request;
  BodyMode bodyMode = BodyMode::None;
  std::uint64_t bodyLeft = 0;  // Length: bytes to come; Chunked: of the current chunk
  ChunkStep chunkStep = ChunkStep::Size;
  // Set when recv returns 0 or an error; no further reads happen after it.
  bool peerClosed = false;

  // Answer
  Response response;
  // Status line and headers, sent before the body; headSent counts how much of it has gone out.
  std::string head;
  std::size_t headSent = 0;
  // Body bytes to send: the total, 0 for a bodiless answer, or fewer when closeAfterBytes cuts the
  // answer short.
  std::uint64_t bodyLimit = 0;
  std::uint64_t bodySent = 0;
  // Buffer for streamed reads; pending points into it or into response.body.
  std::vector<char> stage;
  std::string_view pending;  // body bytes read but not yet sent
  // Bytes left before the next pause when the response paces its body in chunkSize pieces.
  std::uint64_t paceLeft = 0;
  bool paused = false;
  Clock::time_point resumeAt;
  // True from answer until finish or close writes the single log line.
  bool logPending = false;
};

}  // namespace

// Names compare case-insensitively and the first match wins, so a repeated header yields its first
// value.
std::optional<std::string> Request::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (equalsNoCase(key, name)) return value;
  }
  return std::nullopt;
}

// Target without query or fragment: "/a/b?x=1" gives "/a/b". No percent-decoding is done here.
std::string Request::path() const {
  return target.substr(0, target.find_first_of("?#"));
}

// Text for the status line when a response gives none; any code not listed gets "Unknown".
std::string_view reasonPhrase(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 204:
      return "No Content";
    case 206:
      return "Partial Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 410:
      return "Gone";
    case 413:
      return "Content Too Large";
    case 416:
      return "Range Not Satisfiable";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    default:
      return "Unknown";
  }
}

struct Server::Impl {
  Handler handler;
  ServerOptions options;
  Fd listenFd;
  // Pipe whose read end is polled with the connections; stop writes a byte to it to end a blocking
  // poll.
  Fd wakeRead;
  Fd wakeWrite;
  std::uint16_t port = 0;

  // Serialises starting and joining the thread.
  std::mutex lifecycle;
  std::thread thread;
  std::atomic<bool> stopping{false};

  // Server thread only
  std::vector<std::unique_ptr<Conn>> conns;
  // Until this time the listening socket is left out of the poll set.
  Clock::time_point acceptResumeAt{};

  void run();
  void acceptClients();
  void onEvents(Conn& c, short revents);
  void readInput(Conn& c);
  void parse(Conn& c);
  bool parseHead(Conn& c, std::string_view head);
  enum class ChunkResult { More, Done, Failed };
  ChunkResult decodeChunks(Conn& c);
  void dispatch(Conn& c);
  void answer(Conn& c, Response response);
  void answerError(Conn& c, int status, std::string_view message);
  bool fillPending(Conn& c);
  void pump(Conn& c);
  void finish(Conn& c);
  void close(Conn& c);
  void log(Conn& c, bool complete);
  void touch(Conn& c);
};

Server::Server(Handler handler, ServerOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->handler = std::move(handler);
  impl_->options = std::move(options);

  Fd fd(::socket(AF_INET, SOCK_STREAM, 0));
  if (fd.get() < 0) throwErrno("socket");
  prepareFd(fd.get());
  int one = 1;
  // A restarted demo server may take its fixed port back at once.
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(impl_->options.port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0) throwErrno("bind");
  if (::listen(fd.get(), SOMAXCONN) < 0) throwErrno("listen");
  socklen_t len = sizeof addr;
  if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len) < 0)
    throwErrno("getsockname");
  impl_->port = ntohs(addr.sin_port);
  impl_->listenFd = std::move(fd);

  int pipeFds[2];
  if (::pipe(pipeFds) < 0) throwErrno("pipe");
  impl_->wakeRead.reset(pipeFds[0]);
  impl_->wakeWrite.reset(pipeFds[1]);
  // Both pipe ends are non-blocking: the drain loop in run stops once the pipe is empty, and
  // stop's write cannot block on a full pipe.
  prepareFd(pipeFds[0]);
  prepareFd(pipeFds[1]);
}

Server::~Server() {
  stop();
}

// Starts the loop thread once; later calls, and any call after stop, do nothing.
void Server::start() {
  std::lock_guard lock(impl_->lifecycle);
  if (impl_->thread.joinable() || impl_->stopping) return;
  impl_->thread = std::thread([impl = impl_.get()] { impl->run(); });
}

void Server::stop() {
  // The flag is set and the pipe written before the lock is taken, so a poll in progress returns.
  // Later calls, such as the destructor's, find the thread already joined.
  impl_->stopping = true;
  char byte = 1;
  [[maybe_unused]] auto ignored = ::write(impl_->wakeWrite.get(), &byte, 1);
  std::lock_guard lock(impl_->lifecycle);
  // From a handler: the loop ends after it returns; the destructor joins.
  if (impl_->thread.get_id() == std::this_thread::get_id()) return;
  if (impl_->thread.joinable()) impl_->thread.join();
  // The listening socket is closed only after the loop has ended, so the loop never polls a closed
  // descriptor.
  impl_->listenFd.reset();
}

std::uint16_t Server::port() const {
  return impl_->port;
}

// Each round builds a poll set and waits for an event or the nearest deadline. It then handles the
// events, resumes paused sends whose time has come, closes connections past their deadline, and
// erases closed ones.
void Server::Impl::run() {
  std::vector<pollfd> fds;
  while (!stopping) {
    auto now = Clock::now();
    Clock::time_point next = Clock::time_point::max();
    fds.clear();
    // Slot 0 is the wake pipe and slot 1 the listener; connection i sits at i+2, which the event
    // handling below relies on.
    fds.push_back({wakeRead.get(), POLLIN, 0});
    // At maxConnections, or during the accept backoff, the listener's slot gets -1, which poll
    // ignores.
    bool accepting = conns.size() < options.maxConnections;
    if (accepting && now < acceptResumeAt) {
      accepting = false;
      next = acceptResumeAt;
    }
    fds.push_back({accepting ? listenFd.get() : -1, POLLIN, 0});
    for (auto& c : conns) {
      short events = 0;
      switch (c->phase) {
        case Phase::Reading:
        case Phase::Draining:
          events = POLLIN;
          break;
        case Phase::Holding:
          events = c->peerClosed ? 0 : POLLIN;
          break;
        case Phase::Sending:
          // A paused sender waits for its resume time, not for the socket.
          events = c->paused ? 0 : POLLOUT;
          break;
        case Phase::Closed:
          break;
      }
      fds.push_back({c->fd.get(), events, 0});
      // The poll timeout comes from the earliest resume time or idle deadline.
      next = std::min(next, c->paused ? c->resumeAt : c->deadline);
    }

    int timeout = -1;
    if (next != Clock::time_point::max()) {
      auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - now).count();
      // Rounded up so a wait never ends just before the deadline; 0 when the deadline has passed,
      // and capped at 60 s.
      timeout = static_cast<int>(std::clamp<decltype(wait)>(wait, 0, 60000));
    }
    int ready = ::poll(fds.data(), fds.size(), timeout);
    // EINTR just starts another round; any other poll error ends the loop.
    if (ready < 0 && errno != EINTR) break;
    if (stopping) break;

    if (ready > 0) {
      if (fds[0].revents) {
        char buf[64];
        while (::read(wakeRead.get(), buf, sizeof buf) > 0) {
        }
      }
      // Only connections present when the poll set was built; connections are erased only at the
      // end of the round, so indices still match.
      std::size_t known = fds.size() - 2;
      for (std::size_t i = 0; i < known; ++i) {
        if (fds[i + 2].revents) onEvents(*conns[i], fds[i + 2].revents);
      }
      // New connections are appended after the events are handled and are first polled in the next
      // round.
      if (fds[1].revents) acceptClients();
    }

    now = Clock::now();
    for (auto& c : conns) {
      if (c->phase == Phase::Sending && c->paused) {
        if (now >= c->resumeAt) {
          c->paused = false;
          touch(*c);
          pump(*c);
        }
      } else if (c->phase != Phase::Closed && now >= c->deadline) {
        close(*c);
      }
    }
    std::erase_if(conns, [](const auto& c) { return c->phase == Phase::Closed; });
  }
  // On stop every open connection is closed, which logs any unfinished answer as cut short.
  for (auto& c : conns) close(*c);
  conns.clear();
}

void Server::Impl::acceptClients() {
  // Accepts until the queue is empty or maxConnections is reached.
  while (conns.size() < options.maxConnections) {
    int fd = ::accept(listenFd.get(), nullptr, nullptr);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      // Out of descriptors or memory: retry a little later rather than spin
      // on a listening socket that stays readable.
      if (!wouldBlock(errno)) acceptResumeAt = Clock::now() + kAcceptBackoff;
      return;
    }
    auto c = std::make_unique<Conn>();
    c->fd.reset(fd);
    try {
      prepareFd(fd);
    } catch (const std::system_error&) {
      // A socket that cannot be made non-blocking is not kept.
      continue;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
#ifdef SO_NOSIGPIPE
    ::setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &one, sizeof one);
#endif
    // Starts the idle deadline for reading the request.
    touch(*c);
    conns.push_back(std::move(c));
  }
}

void Server::Impl::onEvents(Conn& c, short revents) {
  // Reading and Draining read even on error or hang-up, letting recv report the end. Holding and a
  // paused sender close on POLLERR, POLLHUP or POLLNVAL. An active sender leaves it to send to
  // find out.
  bool failed = revents & (POLLERR | POLLHUP | POLLNVAL);
  switch (c.phase) {
    case Phase::Reading:
    case Phase::Draining:
      readInput(c);
      break;
    case Phase::Holding:
      if (failed)
        close(c);
      else
        readInput(c);
      break;
    case Phase::Sending:
      if (c.paused) {
        if (failed) close(c);
      } else {
        pump(c);
      }
      break;
    case Phase::Closed:
      break;
  }
}

void Server::Impl::readInput(Conn& c) {
  char buf[kReadSize];
  // Bounded to kReadsPerWake reads; further data waits for the next poll round.
  for (int i = 0; i < kReadsPerWake && !c.peerClosed; ++i) {
    ssize_t n = ::recv(c.fd.get(), buf, sizeof buf, 0);
    if (n > 0) {
      // Only requests are kept; later bytes are just drained.
      if (c.phase == Phase::Reading) {
        c.in.append(buf, static_cast<std::size_t>(n));
        // Only request bytes push the idle deadline back, so bytes arriving while Draining do not
        // extend the drain time.
        touch(c);
      }
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && wouldBlock(errno)) break;
    // recv returned 0 (the peer closed) or a hard error.
    c.peerClosed = true;
    // An error always closes, and an orderly close ends Draining. While Reading, the close is
    // handled after parsing, so a complete request that arrived before it is still answered.
    if (n < 0 || c.phase == Phase::Draining) {
      close(c);
      return;
    }
  }
  if (c.phase == Phase::Reading) {
    parse(c);
    // A peer that closed before its request was complete wants no answer.
    if (c.phase == Phase::Reading && c.peerClosed) close(c);
  }
}

void Server::Impl::parse(Conn& c) {
  if (!c.headDone) {
    // Empty lines before a request are allowed and ignored.
    std::size_t skip = 0;
    while (c.in.compare(skip, 2, "\r\n") == 0) skip += 2;
    c.in.erase(0, skip);
    auto end = c.in.find("\r\n\r\n");
    // A head is complete only when its blank line lies within kMaxHead bytes. Until then more
    // input is awaited, and once more than kMaxHead bytes are buffered without one the answer is
    // 431.
    if (end == std::string::npos || end > kMaxHead) {
      if (c.in.size() > kMaxHead) answerError(c, 431, "request head too large");
      return;
    }
    std::string head = c.in.substr(0, end);
    // The four bytes of the blank line go too; whatever follows is body.
    c.in.erase(0, end + 4);
    if (!parseHead(c, head)) return;
    c.headDone = true;
    // 100 Continue goes out only when a body is announced and none of it has arrived yet.
    auto expect = c.request.header("Expect");
    if (expect && equalsNoCase(trim(*expect), "100-continue") && c.bodyMode != BodyMode::None &&
        c.in.empty()) {
      // The interim answer fits any fresh socket buffer; should it not, the
      // client sends its body after its own wait anyway.
      static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      [[maybe_unused]] auto sent =
          ::send(c.fd.get(), kContinue.data(), kContinue.size(), kSendFlags);
    }
  }

  // Runs again on each new input while the body is incomplete; headDone keeps the head from being
  // parsed twice.
  switch (c.bodyMode) {
    case BodyMode::None:
      dispatch(c);
      return;
    case BodyMode::Length: {
      // Takes at most what is still owed: with 10 owed and 25 buffered it takes 10, and answer
      // later drops the surplus.
      auto take = static_cast<std::size_t>(std::min<std::uint64_t>(c.bodyLeft, c.in.size()));
      c.request.body.append(c.in, 0, take);
      c.in.erase(0, take);
      c.bodyLeft -= take;
      if (c.bodyLeft == 0) dispatch(c);
      return;
    }
    case BodyMode::Chunked:
      if (decodeChunks(c) == ChunkResult::Done) dispatch(c);
      return;
  }
}

// Fills c.request from the head and chooses how the body is framed. On any refusal it has already
// sent the error answer and returns false.
bool Server::Impl::parseHead(Conn& c, std::string_view head) {
  auto lineEnd = head.find("\r\n");
  std::string_view line = head.substr(0, lineEnd);
  std::string_view rest =
      lineEnd == std::string_view::npos ? std::string_view() : head.substr(lineEnd + 2);

  auto sp1 = line.find(' ');
  auto sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
  // Exactly two spaces are required: "GET / HTTP/1.1" passes, while a missing or a third space
  // fails.
  if (sp2 == std::string_view::npos || line.find(' ', sp2 + 1) != std::string_view::npos) {
    answerError(c, 400, "malformed request line");
    return false;
  }
  std::string_view method = line.substr(0, sp1);
  std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  std::string_view version = line.substr(sp2 + 1);
  if (!isToken(method) || target.empty() || hasControlChars(target)) {
    answerError(c, 400, "malformed request line");
    return false;
  }
  // Only HTTP/1.x with one digit is accepted: "HTTP/1.1" and "HTTP/1.0" pass, "HTTP/2.0" gets 505,
  // and anything not starting with "HTTP/" gets 400.
  if (version.size() != 8 || version.substr(0, 7) != "HTTP/1.") {
    answerError(c, version.starts_with("HTTP/") ? 505 : 400, "unsupported protocol version");
    return false;
  }
  c.request.method = method;
  c.request.target = target;
  c.request.version = version;

  while (!rest.empty()) {
    auto end = rest.find("\r\n");
    std::string_view field = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 2);
    auto colon = field.find(':');
    // Folded lines and names with spaces are refused: peers could read
    // them differently from us.
    if (colon == std::string_view::npos || !isToken(field.substr(0, colon))) {
      answerError(c, 400, "malformed header field");
      return false;
    }
    // Values are stored trimmed of spaces and tabs; duplicate fields are all kept, in order.
    c.request.headers.emplace_back(std::string(field.substr(0, colon)),
                                   std::string(trim(field.substr(colon + 1))));
  }

  // Transfer-Encoding takes precedence, and Content-Length is then ignored. Only the single coding
  // "chunked" is accepted, so "gzip, chunked" gets 501.
  if (auto te = c.request.header("Transfer-Encoding")) {
    if (!equalsNoCase(trim(*te), "chunked")) {
      answerError(c, 501, "unsupported transfer coding");
      return false;
    }
    c.bodyMode = BodyMode::Chunked;
    return true;
  }
  std::optional<std::uint64_t> length;
  for (const auto& [name, value] : c.request.headers) {
    if (!equalsNoCase(name, "Content-Length")) continue;
    std::uint64_t n = 0;
    // Repeated Content-Length fields must agree: "5" twice passes, while "5" with "6" or a
    // non-number gets 400.
    if (!parseNumber(std::string_view(value), n) || (length && *length != n)) {
      answerError(c, 400, "bad Content-Length");
      return false;
    }
    length = n;
  }
  if (length && *length > options.maxRequestBody) {
    answerError(c, 413, "request body too large");
    return false;
  }
  // A zero or missing length means no body.
  if (length && *length > 0) {
    c.bodyMode = BodyMode::Length;
    c.bodyLeft = *length;
  }
  return true;
}

// Resumable: chunkStep and bodyLeft keep the position across calls, and More means wait for input.
// Every break out of the switch ends in the 400 answer below.
Server::Impl::ChunkResult Server::Impl::decodeChunks(Conn& c) {
  for (;;) {
    switch (c.chunkStep) {
      case ChunkStep::Size: {
        auto end = c.in.find("\r\n");
        if (end == std::string::npos) {
          if (c.in.size() > kMaxChunkLine) break;
          return ChunkResult::More;
        }
        std::string_view line(c.in.data(), end);
        // Chunk extensions after ';' are dropped, and the size is parsed as hex.
        line = trim(line.substr(0, line.find(';')));
        std::uint64_t size = 0;
        // At most 15 hex digits keeps the size below 2^60.
        if (line.size() > 15 || !parseNumber(line, size, 16)) break;
        c.in.erase(0, end + 2);
        // The room left under maxRequestBody; the min keeps the subtraction from wrapping. With a
        // limit of 100 and 90 bytes received, chunks of up to 10 are allowed.
        if (size >
            options.maxRequestBody - std::min(options.maxRequestBody, c.request.body.size())) {
          answerError(c, 413, "request body too large");
          return ChunkResult::Failed;
        }
        c.bodyLeft = size;
        // A zero size ends the data; trailer lines follow up to an empty line.
        c.chunkStep = size == 0 ? ChunkStep::Trailer : ChunkStep::Data;
        continue;
      }
      case ChunkStep::Data: {
        auto take = static_cast<std::size_t>(std::min<std::uint64_t>(c.bodyLeft, c.in.size()));
        c.request.body.append(c.in, 0, take);
        c.in.erase(0, take);
        c.bodyLeft -= take;
        if (c.bodyLeft > 0) return ChunkResult::More;
        c.chunkStep = ChunkStep::DataEnd;
        continue;
      }
      case ChunkStep::DataEnd:
        if (c.in.size() < 2) return ChunkResult::More;
        if (c.in.compare(0, 2, "\r\n") != 0) break;
        c.in.erase(0, 2);
        c.chunkStep = ChunkStep::Size;
        continue;
      case ChunkStep::Trailer: {
        auto end = c.in.find("\r\n");
        if (end == std::string::npos) {
          if (c.in.size() > kMaxHead) break;
          return ChunkResult::More;
        }
        c.in.erase(0, end + 2);
        // An empty line ends both the trailer and the body.
        if (end == 0) return ChunkResult::Done;
        continue;  // trailer fields are ignored
      }
    }
    answerError(c, 400, "malformed chunked body");
    return ChunkResult::Failed;
  }
}

// Any exception from the handler becomes a 500 answer instead of leaving the loop.
void Server::Impl::dispatch(Conn& c) {
  Response response;
  try {
    response = handler(c.request);
  } catch (const std::exception& e) {
    response = Response{.status = 500,
                        .headers = {{"Content-Type", "text/plain"}},
                        .body = std::string("handler failed: ") + e.what() + "\n"};
  } catch (...) {
    response = Response{
        .status = 500, .headers = {{"Content-Type", "text/plain"}}, .body = "handler failed\n"};
  }
  answer(c, std::move(response));
}

void Server::Impl::answerError(Conn& c, int status, std::string_view message) {
  Response response;
  response.status = status;
  response.headers = {{"Content-Type", "text/plain"}};
  response.body = std::string(message) + "\n";
  answer(c, std::move(response));
}

void Server::Impl::answer(Conn& c, Response response) {
  // Leftover input, such as pipelined requests or surplus body, is dropped, since each connection
  // answers once.
  c.in.clear();
  c.in.shrink_to_fit();
  // neverAnswer keeps the connection open with no deadline, and nothing is sent or logged.
  if (response.neverAnswer) {
    c.phase = Phase::Holding;
    c.deadline = Clock::time_point::max();
    return;
  }
  int status = response.status;
  std::string_view reason = response.reason.empty() ? reasonPhrase(status) : response.reason;
  std::uint64_t total = response.streamedBody ? response.streamedBody->size : response.body.size();
  bool noBody = hasNoBody(c.request, status);

  std::string& h = c.head;
  h = "HTTP/1.1 " + std::to_string(status) + " ";
  h.append(reason).append("\r\n");
  bool hasLength = false;
  bool hasConnection = false;
  for (const auto& [name, value] : response.headers) {
    hasLength = hasLength || equalsNoCase(name, "Content-Length");
    hasConnection = hasConnection || equalsNoCase(name, "Connection");
    h.append(name).append(": ").append(value).append("\r\n");
  }
  // Added only when contentLength asks for it and the handler gave none, and never for 1xx, 204 or
  // 304. It carries the full total, HEAD included.
  if (response.contentLength && !hasLength && status >= 200 && status != 204 && status != 304) {
    h.append("Content-Length: ").append(std::to_string(total)).append("\r\n");
  }
  // Defaults to closing after the answer; the connection reads no further request either way.
  if (!hasConnection) h.append("Connection: close\r\n");
  h.append("\r\n");

  c.bodyLimit = noBody ? 0 : total;
  // A 1000-byte body with closeAfterBytes 300 announces 1000 but sends 300 body bytes.
  if (response.closeAfterBytes) {
    c.bodyLimit = std::min<std::uint64_t>(c.bodyLimit, *response.closeAfterBytes);
  }
  c.paceLeft = response.chunkSize;
  c.response = std::move(response);
  c.phase = Phase::Sending;
  c.logPending = true;
  touch(c);
  pump(c);
}

// Prepares the next slice of body in pending: at most kStageSize, the bytes left under bodyLimit
// and, when pacing, what remains of the current piece. Returns false when a streamed body cannot
// supply bytes, which makes pump close the connection.
bool Server::Impl::fillPending(Conn& c) {
  std::uint64_t want = std::min<std::uint64_t>(kStageSize, c.bodyLimit - c.bodySent);
  if (c.response.chunkSize > 0) want = std::min(want, c.paceLeft);
  auto n = static_cast<std::size_t>(want);
  if (!c.response.streamedBody) {
    // An in-memory body is sliced in place, without copying.
    c.pending = std::string_view(c.response.body).substr(static_cast<std::size_t>(c.bodySent), n);
    return true;
  }
  auto& stream = *c.response.streamedBody;
  if (!stream.read) return false;
  c.stage.resize(kStageSize);
  std::size_t got = 0;
  try {
    got = stream.read(c.bodySent, c.stage.data(), n);
  } catch (...) {
    return false;
  }
  // A read of 0 (a file that shrank, say) or of more than was asked ends the answer as cut short.
  if (got == 0 || got > n) return false;
  c.pending = std::string_view(c.stage.data(), got);
  return true;
}

// Sends head, then body, until the socket would block, the budget is spent, a pacing pause starts
// or bodyLimit is reached. Reaching the limit finishes normally, or aborts with a reset when both
// resetAtLimit and closeAfterBytes are set.
void Server::Impl::pump(Conn& c) {
  std::size_t budget = kSendBudget;
  while (c.phase == Phase::Sending) {
    std::string_view out;
    bool isBody = false;
    if (c.headSent < c.head.size()) {
      out = std::string_view(c.head).substr(c.headSent);
    } else if (c.bodySent >= c.bodyLimit) {
      if (c.response.resetAtLimit && c.response.closeAfterBytes) {
        // Linger on with a zero time makes close send a reset instead of an orderly end.
        linger abort{1, 0};
        ::setsockopt(c.fd.get(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        close(c);
        return;
      }
      finish(c);
      return;
    } else {
      // Head bytes do not count against the budget; only body bytes do.
      if (c.paused || budget == 0) return;
      if (c.pending.empty() && !fillPending(c)) {
        close(c);
        return;
      }
      // No single send exceeds what is left of the budget.
      out = c.pending.substr(0, budget);
      isBody = true;
    }
    ssize_t n = ::send(c.fd.get(), out.data(), out.size(), kSendFlags);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Would-block waits for the next POLLOUT; any other error closes.
      if (!wouldBlock(errno)) close(c);
      return;
    }
    auto sent = static_cast<std::size_t>(n);
    touch(c);
    if (!isBody) {
      c.headSent += sent;
      continue;
    }
    c.pending.remove_prefix(sent);
    c.bodySent += sent;
    budget -= std::min(budget, sent);
    if (c.response.chunkSize > 0) {
      c.paceLeft -= sent;
      if (c.paceLeft == 0) {
        c.paceLeft = c.response.chunkSize;
        // No pause after the last piece, so the answer finishes at once: chunkSize 1000 with
        // bodyLimit 2500 pauses after 1000 and 2000.
        if (c.response.chunkDelay.count() > 0 && c.bodySent < c.bodyLimit) {
          c.paused = true;
          c.resumeAt = Clock::now() + c.response.chunkDelay;
          return;
        }
      }
    }
  }
}

// Logs the answer as complete and half-closes, then waits up to kDrainTime for the peer's close; a
// peer already gone is closed at once.
void Server::Impl::finish(Conn& c) {
  log(c, true);
  c.response = Response{};  // lets go of whatever feeds a streamed body
  c.stage = {};
  c.pending = {};
  ::shutdown(c.fd.get(), SHUT_WR);
  c.phase = Phase::Draining;
  c.deadline = Clock::now() + kDrainTime;
  if (c.peerClosed) close(c);
}

// Logs the answer as cut short unless finish already logged it, releases the socket and marks the
// connection for erasing.
void Server::Impl::close(Conn& c) {
  log(c, false);
  c.fd.reset();
  c.response = Response{};
  c.phase = Phase::Closed;
}

// At most one log line per answer; exceptions from the logger are swallowed so the loop goes on.
void Server::Impl::log(Conn& c, bool complete) {
  if (!c.logPending) return;
  c.logPending = false;
  if (!options.logger) return;
  try {
    options.logger(c.request, c.response.status, c.bodySent, complete);
  } catch (...) {
  }
}

void Server::Impl::touch(Conn& c) {
  // Only Reading and Sending have an idle deadline that activity pushes back; a zero idleTimeout
  // means no deadline.
  if (c.phase != Phase::Reading && c.phase != Phase::Sending) return;
  c.deadline = options.idleTimeout.count() > 0 ? Clock::now() + options.idleTimeout
                                               : Clock::time_point::max();
}

}  // namespace httpd
