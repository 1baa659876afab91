#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// One HTTP request in flight and its response, read as a stream: the
// response header becomes available before the body is consumed, and the
// body is then read in pieces. Used by one thread at a time; every call
// blocks that thread at most for the limits given.
class HttpStream {
 public:
  struct Request {
    std::string url;
    std::string method = "POST";
    std::vector<std::pair<std::string, std::string>> headers;  // sent in this order
    std::string body;
    std::string caFile;                  // empty: the system's trust store
    std::vector<std::string> connectTo;  // "HOST:PORT:CONNECT-HOST:CONNECT-PORT"
  };

  struct ResponseHeader {
    std::string statusLine;  // without the line end
    std::vector<std::pair<std::string, std::string>> fields;
  };

  enum class Wait { HeaderReady, AtEnd, Failed, TimedOut };

  virtual ~HttpStream() = default;

  // Waits until the final response header has arrived, the exchange ended
  // or failed, or `limit` passed since the request was opened.
  virtual Wait waitForResponseHeader(std::chrono::milliseconds limit) = 0;
  virtual const std::optional<ResponseHeader>& responseHeader() const = 0;
  // Body bytes that have arrived and were not yet read.
  virtual std::string takeReceivedBody() = 0;
  // Blocks until some body bytes arrive: >0 bytes copied, 0 at the end of
  // the body, <0 on an error or when `deadline` passed first.
  virtual long read(char* buffer, std::size_t size, std::chrono::steady_clock::time_point deadline) = 0;
  // True while the exchange is neither finished nor failed.
  virtual bool isOpen() const = 0;

  // Opens the request over libcurl, TLS verification always on, with the
  // standard proxy variables of the environment honoured; a proxy's reply
  // to CONNECT is never taken for the response. Null when the request
  // cannot be made.
  static std::unique_ptr<HttpStream> openWithCurl(Request request);
};

using HttpStreamFactory = std::function<std::unique_ptr<HttpStream>(HttpStream::Request)>;
