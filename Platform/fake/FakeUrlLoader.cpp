#include "FakeUrlLoader.h"

namespace platform {
namespace {

class FakeConnection final : public UrlConnection {
 public:
  explicit FakeConnection(std::shared_ptr<FakeUrlLoader::FakeTransfer> t) : t_(std::move(t)) {}
  ~FakeConnection() override { cancel(); }
  void cancel() override {
    if (!t_->ended) t_->cancelled = true;
    t_->connection = nullptr;
  }

 private:
  std::shared_ptr<FakeUrlLoader::FakeTransfer> t_;
};

}  // namespace

void FakeUrlLoader::FakeTransfer::respond(long status, std::int64_t length, std::string url) {
  if (cancelled || ended) return;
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
  delegate->didReceiveData(*connection, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

void FakeUrlLoader::FakeTransfer::finish() {
  if (cancelled || ended) return;
  ended = true;
  delegate->connectionDidFinishLoading(*connection);
}

void FakeUrlLoader::FakeTransfer::fail(int error) {
  if (cancelled || ended) return;
  ended = true;
  delegate->didFailWithError(*connection, error);
}

std::unique_ptr<UrlConnection> FakeUrlLoader::connect(const UrlRequest& request, UrlConnectionDelegate& delegate) {
  if (refuseToCreate_) return nullptr;
  auto t = std::make_shared<FakeTransfer>();
  t->request = request;
  t->delegate = &delegate;
  auto connection = std::make_unique<FakeConnection>(t);
  t->connection = connection.get();
  transfers_.push_back(t);
  if (auto it = answers_.find(request.url); it != answers_.end()) {
    Answer a = it->second;
    loop_.post([t, a] {
      if (a.error) return t->fail(*a.error);
      t->respond(a.status, a.contentLength == -2 ? static_cast<std::int64_t>(a.body.size()) : a.contentLength);
      if (!a.body.empty()) t->data(a.body);
      t->finish();
    });
  }
  return connection;
}

}  // namespace platform
