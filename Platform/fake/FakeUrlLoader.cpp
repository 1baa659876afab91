/*
 * Drives fake URL transfers: connect() checks the address, shares a FakeTransfer between the
 * returned connection and the loader's list, then posts the canned answer or arms an idle timer.
 * Transfer methods reach the delegate only while neither cancelled nor ended.
 */
#include "FakeUrlLoader.h"

#include <cctype>

namespace platform {
namespace {

// http or https (any case), "://", a host; no blanks or control characters.
bool allowedUrl(const std::string& url) {
  for (unsigned char c : url) {
    if (c <= 0x20 || c == 0x7F) return false;
  }
  auto sep = url.find("://");
  if (sep == std::string::npos) return false;
  std::string scheme = url.substr(0, sep);
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (scheme != "http" && scheme != "https") return false;
  std::string authority = url.substr(sep + 3, url.find_first_of("/?#", sep + 3) - (sep + 3));
  if (auto at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
  return !authority.empty() && authority[0] != ':';
}

class FakeConnection final : public UrlConnection {
 public:
  explicit FakeConnection(std::shared_ptr<FakeUrlLoader::FakeTransfer> t) : t_(std::move(t)) {}
  // Destroying the connection counts as cancelling, so no callback follows.
  ~FakeConnection() override { cancel(); }
  void cancel() override {
    if (!t_->ended) t_->cancelled = true;
    t_->stopIdleTimer();
    t_->connection = nullptr;
  }

 private:
  std::shared_ptr<FakeUrlLoader::FakeTransfer> t_;
};

}  // namespace

void FakeUrlLoader::FakeTransfer::armIdleTimer() {
  stopIdleTimer();
  std::weak_ptr<FakeTransfer> weak = weak_from_this();
  idleTimer = loop->addTimer(request.timeout, [weak] {
    auto t = weak.lock();
    if (!t) return;
    // Cleared before fail() so its stopIdleTimer does not cancel the id that just fired.
    t->idleTimer = 0;
    t->fail(urlerror::kTimedOut);
  });
}

void FakeUrlLoader::FakeTransfer::stopIdleTimer() {
  if (idleTimer != 0 && loop != nullptr) loop->cancelTimer(idleTimer);
  idleTimer = 0;
}

void FakeUrlLoader::FakeTransfer::respond(long status, std::int64_t length, std::string url) {
  if (cancelled || ended) return;
  // Restarted only when armed, so canned-answer transfers never gain a time-out.
  if (idleTimer != 0) armIdleTimer();
  UrlResponse r;
  r.url = url.empty() ? request.url : url;
  r.statusCode = status;
  r.expectedContentLength = length;
  delegate->didReceiveResponse(*connection, r);
}

void FakeUrlLoader::FakeTransfer::respondWith(UrlResponse response) {
  if (cancelled || ended) return;
  if (response.url.empty()) response.url = request.url;
  delegate->didReceiveResponse(*connection, response);
}

void FakeUrlLoader::FakeTransfer::data(std::string_view bytes) {
  if (cancelled || ended) return;
  if (idleTimer != 0) armIdleTimer();
  delegate->didReceiveData(*connection, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

void FakeUrlLoader::FakeTransfer::finish() {
  if (cancelled || ended) return;
  // Marked ended first, so a later finish, fail or time-out does nothing.
  ended = true;
  stopIdleTimer();
  delegate->connectionDidFinishLoading(*connection);
}

void FakeUrlLoader::FakeTransfer::fail(int error) {
  if (cancelled || ended) return;
  ended = true;
  stopIdleTimer();
  delegate->didFailWithError(*connection, error);
}

std::unique_ptr<UrlConnection> FakeUrlLoader::connect(const UrlRequest& request, UrlConnectionDelegate& delegate) {
  // A refused connection is not recorded.
  if (refuseToCreate_ || !allowedUrl(request.url)) return nullptr;
  auto t = std::make_shared<FakeTransfer>();
  t->request = request;
  t->loop = &loop_;
  t->delegate = &delegate;
  auto connection = std::make_unique<FakeConnection>(t);
  t->connection = connection.get();
  transfers_.push_back(t);
  if (auto it = answers_.find(request.url); it != answers_.end()) {
    // Copied now, so later serve() or unserve() leaves this transfer alone; it arrives once the
    // loop runs, and not at all if cancelled first.
    Answer a = it->second;
    loop_.post([t, a] {
      if (a.error) return t->fail(*a.error);
      // A 5-byte body with length -2 reports 5; an empty body sends no data.
      t->respond(a.status, a.contentLength == -2 ? static_cast<std::int64_t>(a.body.size()) : a.contentLength);
      if (!a.body.empty()) t->data(a.body);
      t->finish();
    });
  } else {
    t->armIdleTimer();
  }
  return connection;
}

}  // namespace platform
