#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// A small HTTP/1.1 server for loopback use: the demo file server and the
// test server of the tests. One request per connection; every answer says
// "Connection: close".
namespace httpd {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method;
  std::string target;   // path and query, as sent
  std::string version;  // "HTTP/1.1"
  HeaderList headers;   // in order, names as sent
  std::string body;     // decoded (Content-Length or chunked)

  // First value of the header, the name compared without regard to case.
  std::optional<std::string> header(std::string_view name) const;
  // The target without query or fragment.
  std::string path() const;
};

// A body produced while it is sent, so that even gigabytes never sit in
// memory. read() fills `out` with up to `max` bytes starting at `offset`
// and returns how many it wrote; returning 0 before `size` is reached ends
// the connection there, like a server that drops midway.
struct StreamedBody {
  std::uint64_t size = 0;
  std::function<std::size_t(std::uint64_t offset, char* out, std::size_t max)> read{};
};

// Every member has a default, so designated initializers may name any few.
struct Response {
  int status = 200;
  std::string reason{};  // empty: the usual phrase for the status
  HeaderList headers{};  // sent as given, before those the server adds
  std::string body{};
  // When set, replaces `body`.
  std::optional<StreamedBody> streamedBody{};
  // Announce the body's length. Without it the body ends when the
  // connection closes. A Content-Length among `headers` wins over this.
  bool contentLength = true;
  // Announce the full length but send only this many body bytes, then
  // close the connection.
  std::optional<std::size_t> closeAfterBytes{};
  // With closeAfterBytes: end the connection with a reset (RST) instead of
  // an orderly close, as a crashing server or a middlebox would.
  bool resetAtLimit = false;
  // Read the request but never answer; the connection stays open until
  // the client goes away or the server stops.
  bool neverAnswer = false;
  // With chunkSize > 0, send the body chunkSize bytes at a time and pause
  // chunkDelay after each chunk but the last.
  std::chrono::milliseconds chunkDelay{0};
  std::size_t chunkSize = 0;
};

// Called once per answer, when its last byte went out (complete) or the
// connection ended before that. Runs on the server's thread.
using AccessLogger = std::function<void(const Request& request, int status,
                                        std::uint64_t bodyBytesSent, bool complete)>;

struct ServerOptions {
  std::uint16_t port = 0;  // 0: any free port
  // Close connections that make no progress for this long; 0: never.
  std::chrono::milliseconds idleTimeout{0};
  std::size_t maxRequestBody = std::size_t{64} << 20;  // larger: 413
  std::size_t maxConnections = 256;                    // further clients wait in the backlog
  AccessLogger logger;
};

// Listens on 127.0.0.1 from construction on (clients may connect at once;
// they are served after start()). The handler runs on the server's single
// thread, one request at a time; while it runs, nothing else is served.
// A handler that throws yields a 500. HEAD answers carry no body.
// stop() and the destructor end serving, close every connection and join.
class Server {
 public:
  using Handler = std::function<Response(const Request&)>;

  // Throws std::system_error when the port cannot be bound.
  explicit Server(Handler handler, ServerOptions options = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  void start();
  // Idempotent. From inside the handler it only ends the loop; the
  // destructor then joins.
  void stop();
  std::uint16_t port() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// "OK", "Not Found", ...; "Unknown" for codes it does not know.
std::string_view reasonPhrase(int status);

}  // namespace httpd
