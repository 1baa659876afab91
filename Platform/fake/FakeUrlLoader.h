#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/RunLoop.h"
#include "platform/UrlLoader.h"

namespace platform {

// A URL loader for unit tests. Like the real one it refuses addresses that
// are not http or https with a host (connect() answers null). Each
// connect() is recorded; an address with a canned answer gets it delivered
// through the run loop (response, data in one block, then finish or
// failure); other transfers stay pending until the test drives them through
// the returned FakeTransfer, or fail with kTimedOut once nothing has come
// for the request's time-out on the loop's clock.
class FakeUrlLoader final : public UrlLoader {
 public:
  struct Answer {
    long status = 200;
    std::string body;
    std::int64_t contentLength = -2;  // -2: the body's length
    std::optional<int> error;         // fail with this instead
    static Answer body200(std::string body) { return {200, std::move(body), -2, std::nullopt}; }
    static Answer withStatus(long status, std::string body = {}) { return {status, std::move(body), -2, std::nullopt}; }
    static Answer failure(int error) { return {0, {}, -2, error}; }
  };
  struct FakeTransfer : std::enable_shared_from_this<FakeTransfer> {
    UrlRequest request;
    UrlConnectionDelegate* delegate = nullptr;
    UrlConnection* connection = nullptr;
    bool cancelled = false;
    bool ended = false;
    RunLoop* loop = nullptr;
    RunLoop::Id idleTimer = 0;
    void respond(long status, std::int64_t length = -1, std::string url = {});
    // A response with header fields; an empty url is the request's.
    void respondWith(UrlResponse response);
    void data(std::string_view bytes);
    void finish();
    void fail(int error);
    // (Re)starts the idle time-out.
    void armIdleTimer();
    void stopIdleTimer();
  };

  explicit FakeUrlLoader(RunLoop& loop) : loop_(loop) {}
  std::unique_ptr<UrlConnection> connect(const UrlRequest& request, UrlConnectionDelegate& delegate) override;

  void serve(const std::string& url, Answer answer) { answers_[url] = std::move(answer); }
  void unserve(const std::string& url) { answers_.erase(url); }
  void refuseToCreate(bool refuse) { refuseToCreate_ = refuse; }
  const std::vector<std::shared_ptr<FakeTransfer>>& transfers() const { return transfers_; }
  FakeTransfer& last() { return *transfers_.back(); }

 private:
  RunLoop& loop_;
  bool refuseToCreate_ = false;
  std::map<std::string, Answer> answers_;
  std::vector<std::shared_ptr<FakeTransfer>> transfers_;
};

}  // namespace platform
