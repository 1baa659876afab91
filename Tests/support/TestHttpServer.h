#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "HttpServer.h"
#include "RangeResponse.h"

// An HTTP/1.1 server on 127.0.0.1 for tests of HTTP clients. It serves from
// construction until stop() or destruction, on its own thread, any number
// of connections at once, one request each ("Connection: close").
//
// Answers come from routes (matched on the whole target first, then on the
// path without query), else from the handler set with setHandler(), else a
// 404. Routes and handler may change while serving. The handler runs on the
// server thread and holds up all serving while it runs.
//
// Large bodies: set Response::streamedBody, e.g. to generatedBody(size),
// which produces byte i as generatedByte(i) while sending, so even 1 GiB
// never sits in memory. Response also simulates faulty servers: see
// closeAfterBytes, neverAnswer, chunkSize/chunkDelay and contentLength.
class TestHttpServer {
 public:
  using Request = httpd::Request;
  using Response = httpd::Response;
  using StreamedBody = httpd::StreamedBody;
  using Handler = std::function<Response(const Request&)>;

  TestHttpServer();
  ~TestHttpServer();
  TestHttpServer(const TestHttpServer&) = delete;
  TestHttpServer& operator=(const TestHttpServer&) = delete;

  std::uint16_t port() const;
  std::string baseUrl() const;                     // "http://127.0.0.1:PORT"
  std::string url(std::string_view target) const;  // baseUrl() + target

  void route(std::string target, Response response);
  void redirect(std::string from, std::string to, int status = 302);
  void setHandler(Handler handler);

  // Every complete request received so far, in order of arrival.
  std::vector<Request> requests() const;
  // Waits until at least `count` requests arrived; false on time-out.
  bool waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const;

  // One answer's end as the server saw it: the body bytes it sent.
  struct Sent {
    std::string target;
    int status = 0;
    std::uint64_t bytes = 0;
    bool complete = false;
  };
  // Every answer that has ended (sent or cut), in order of ending.
  std::vector<Sent> sent() const;
  // Waits until at least `count` answers have ended; false on time-out.
  bool waitForSent(std::size_t count, std::chrono::milliseconds timeout) const;

  // The answer of a server that resumes: `body` whole, or the range asked
  // for when "If-Range" (if any) names these validators.
  static Response ranged(const Request& request, StreamedBody body, const httpd::Validators& validators);

  // Closes every connection and ends serving; idempotent.
  void stop();

  // A port on 127.0.0.1 on which nothing listens at the moment of return.
  static std::uint16_t refusedPort();
  // A deterministic body of `size` bytes produced while it is sent.
  static StreamedBody generatedBody(std::uint64_t size);
  static std::uint8_t generatedByte(std::uint64_t index) {
    return static_cast<std::uint8_t>(index * 31 % 251);
  }

 private:
  Response answer(const Request& request);

  mutable std::mutex mutex_;
  mutable std::condition_variable arrived_;
  std::map<std::string, Response, std::less<>> routes_;
  Handler handler_;
  std::vector<Request> requests_;
  std::vector<Sent> sent_;
  httpd::Server server_;  // last: stops before the state above goes away
};
