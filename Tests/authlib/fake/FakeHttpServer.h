/*
 * Test doubles for the HTTP layer, for network reachability and for the platform UUID.
 * FakeHttpServer hands out a factory that logs each request and opens a Stream on a copy of the
 * current `answer`. The Stream serves that copy: the header right away, then laterChunks through
 * read(). Tests set `answer` or `refuseToOpen` before the code under test opens a stream, then
 * inspect `requests` and `readSizes`.
 */
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <algorithm>
#include <utility>

#include "HttpStream.h"
#include "NetworkReachability.h"
#include "PlatformUuidSource.h"

// Stands in for the network below WebClientHttp: records every request and
// answers it as `answer` says, without sockets or waiting.
class FakeHttpServer {
 public:
  struct Answer {
    HttpStream::Wait wait = HttpStream::Wait::HeaderReady;
    std::string statusLine = "HTTP/1.0 200 OK";
    std::vector<std::pair<std::string, std::string>> fields;
    std::string bodyWithHeader;            // arrives together with the header
    std::vector<std::string> laterChunks;  // handed out by read(), one per call
    bool failAfterChunks = false;          // read() reports an error at the end
  };

  Answer answer;
  bool refuseToOpen = false;
  std::vector<HttpStream::Request> requests;
  std::vector<std::size_t> readSizes;  // sizes asked of read(), in order

  HttpStreamFactory factory() {
    return [this](HttpStream::Request request) -> std::unique_ptr<HttpStream> {
      // The request is recorded even when opening is refused.
      requests.push_back(std::move(request));
      if (refuseToOpen) return nullptr;
      // Each stream copies `answer` when it opens, so later changes to it affect only streams
      // opened afterwards.
      return std::make_unique<Stream>(*this, answer);
    };
  }

 private:
  class Stream final : public HttpStream {
   public:
    Stream(FakeHttpServer& server, Answer answer) : server_(server), answer_(std::move(answer)) {
      // Any other wait result leaves the header empty, as for a server that never answered.
      if (answer_.wait == Wait::HeaderReady) header_ = ResponseHeader{answer_.statusLine, answer_.fields};
      received_ = answer_.bodyWithHeader;
    }
    Wait waitForResponseHeader(std::chrono::milliseconds) override { return answer_.wait; }
    const std::optional<ResponseHeader>& responseHeader() const override { return header_; }
    // The body that came with the header is handed out once, and later calls return it empty.
    std::string takeReceivedBody() override { return std::exchange(received_, {}); }
    long read(char* buffer, std::size_t size, std::chrono::steady_clock::time_point) override {
      server_.readSizes.push_back(size);
      if (next_ == answer_.laterChunks.size()) return answer_.failAfterChunks ? -1 : 0;
      // A chunk larger than `size` is served in parts: "abcdef" with size 4 gives 4, then 2 from
      // "ef".
      std::string& chunk = answer_.laterChunks[next_];
      std::size_t n = std::min(size, chunk.size());
      chunk.copy(buffer, n);
      chunk.erase(0, n);
      if (chunk.empty()) ++next_;
      return static_cast<long>(n);
    }
    // Stays open while chunks remain, so an answer without laterChunks is closed from the start.
    bool isOpen() const override { return next_ < answer_.laterChunks.size(); }

   private:
    FakeHttpServer& server_;
    Answer answer_;
    std::optional<ResponseHeader> header_;
    std::string received_;
    std::size_t next_ = 0;
  };
};

// A route table answer fixed by the test.
class FakeReachability final : public NetworkReachability {
 public:
  explicit FakeReachability(bool reachable) : reachable_(reachable) {}
  bool defaultRouteReachable() const override { return reachable_; }

 private:
  bool reachable_;
};

class FixedUuidSource final : public PlatformUuidSource {
 public:
  explicit FixedUuidSource(std::optional<std::string> uuid) : uuid_(std::move(uuid)) {}
  // May return nullopt, which lets tests stand in for a platform without a UUID.
  std::optional<std::string> platformUuid() const override { return uuid_; }

 private:
  std::optional<std::string> uuid_;
};
