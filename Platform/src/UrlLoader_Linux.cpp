// URL loading on libcurl's multi interface, driven by the run loop: curl
// tells us which sockets to watch and when to call it back; the run loop
// hands readiness and time-outs back to curl. Delegate callbacks happen
// inside curl's callbacks, so a transfer cancelled from a delegate callback
// is only marked there and taken out of curl on the next pass.
#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/Services.h"

namespace platform {
namespace {

// Several related curl failures share one platform error, and any code not listed here becomes
// kUnknown.
int errorFromCurl(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_CONNECT: return urlerror::kCannotConnectToHost;
    case CURLE_OPERATION_TIMEDOUT: return urlerror::kTimedOut;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return urlerror::kCannotFindHost;
    case CURLE_UNSUPPORTED_PROTOCOL: return urlerror::kUnsupportedUrl;
    case CURLE_URL_MALFORMAT: return urlerror::kBadUrl;
    case CURLE_TOO_MANY_REDIRECTS: return urlerror::kTooManyRedirects;
    case CURLE_PEER_FAILED_VERIFICATION: return urlerror::kServerCertificateUntrusted;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE: return urlerror::kSecureConnectionFailed;
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING: return urlerror::kNetworkConnectionLost;
    case CURLE_WEIRD_SERVER_REPLY: return urlerror::kBadServerResponse;
    case CURLE_WRITE_ERROR: return urlerror::kCannotWriteToFile;
    default: return urlerror::kUnknown;
  }
}

// Each byte is lower-cased as an unsigned char before comparing, so content-length matches
// Content-Length; strings of different length never match.
bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Leading spaces and tabs are dropped, and trailing spaces, tabs, CR and LF, so "Content-Length:
// 42\r\n" becomes "Content-Length: 42".
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

class CurlUrlLoader;

// The easy handle carries a raw pointer to this as its private, header and write data. Ownership
// is shared between active_ and the connection, so the state outlives whichever of them lets go
// first.
struct Transfer {
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  UrlConnectionDelegate* delegate = nullptr;
  UrlConnection* connection = nullptr;
  CurlUrlLoader* loader = nullptr;
  // connect replaces this default with the request's own timeout.
  std::chrono::milliseconds timeout{30000};
  RunLoop::Clock::time_point lastActivity;
  RunLoop::Id idleTimer = 0;
  bool cancelled = false;
  bool done = false;
  // The response whose header block is being read.
  std::int64_t contentLength = -1;
  bool chunked = false;
  // Set when a Content-Length is malformed, negative, or differs from an earlier one; the response
  // then reports its length as -1, as a chunked one does.
  bool lengthInvalid = false;
  std::vector<std::pair<std::string, std::string>> received;  // header fields of that response
};

// Destroying this connection cancels its transfer.
class CurlConnection final : public UrlConnection {
 public:
  explicit CurlConnection(std::shared_ptr<Transfer> t) : t_(std::move(t)) {}
  ~CurlConnection() override { cancel(); }
  void cancel() override;

 private:
  std::shared_ptr<Transfer> t_;
};

class CurlUrlLoader final : public UrlLoader {
 public:
  CurlUrlLoader(RunLoop& loop, const Environment& env) : loop_(loop) {
    // A function-local static runs the global libcurl set-up once per process, when the first
    // loader is built.
    static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    (void)initialised;
    if (auto ca = env.get(env::kCaFile); ca && !ca->empty()) caFile_ = *ca;
    multi_ = curl_multi_init();
    curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &CurlUrlLoader::onSocket);
    curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &CurlUrlLoader::onTimer);
    curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
  }

  // active_ is copied first because release erases entries from it.
  ~CurlUrlLoader() override {
    auto transfers = active_;
    for (auto& [easy, t] : transfers) release(t);
    for (auto& [fd, id] : watches_) loop_.removeWatch(id);
    if (timer_) loop_.cancelTimer(timer_);
    curl_multi_cleanup(multi_);
  }

  // Returns null, with no delegate call, for a URL that is not http or https, when curl cannot
  // make a handle, or when the multi handle refuses it.
  std::unique_ptr<UrlConnection> connect(const UrlRequest& request, UrlConnectionDelegate& delegate) override {
    if (!validUrl(request.url)) return nullptr;
    auto t = std::make_shared<Transfer>();
    t->easy = curl_easy_init();
    if (!t->easy) return nullptr;
    t->delegate = &delegate;
    t->loader = this;
    t->timeout = request.timeout;
    CURL* e = t->easy;
    curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(e, CURLOPT_PRIVATE, t.get());
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    // Redirects are followed inside curl, up to 16, and only to http or https.
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, 16L);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!caFile_.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, caFile_.c_str());
    curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(e, CURLOPT_BUFFERSIZE, 256L * 1024L);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &CurlUrlLoader::onHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, t.get());
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &CurlUrlLoader::onData);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());
    for (const auto& [name, value] : request.headers) {
      t->headers = curl_slist_append(t->headers, (name + ": " + value).c_str());
    }
    if (t->headers) curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->headers);

    // Once the handle is refused, nothing else refers to it, so it and its header list are freed
    // here.
    if (curl_multi_add_handle(multi_, e) != CURLM_OK) {
      curl_slist_free_all(t->headers);
      curl_easy_cleanup(e);
      return nullptr;
    }
    // Registered before curl is next driven, so drive can find it in active_; the idle clock
    // starts counting from now.
    active_.emplace(e, t);
    touch(*t);
    armIdleTimer(t);
    auto connection = std::make_unique<CurlConnection>(t);
    // Kept so that curl callbacks can hand this same connection object to the delegate.
    t->connection = connection.get();
    return connection;
  }

  void cancel(const std::shared_ptr<Transfer>& t) {
    if (t->cancelled || t->done) return;
    t->cancelled = true;
    // Clearing the delegate at once stops any later header or data callback from reaching it, even
    // before the handle is removed.
    t->delegate = nullptr;
    if (depth_ > 0) {
      // Inside curl: the handle may not be removed from one of its callbacks.
      std::weak_ptr<Transfer> weak = t;
      loop_.post([this, weak] {
        // active_ keeps the Transfer alive until release erases it, and release returns at once if
        // the handle is already gone.
        if (auto t = weak.lock()) release(t);
      });
    } else {
      release(t);
    }
  }

 private:
  // Uses curl's URL parser; a URL it cannot parse, or one whose scheme is not http or https, is
  // refused.
  static bool validUrl(const std::string& url) {
    CURLU* u = curl_url();
    bool ok = curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK;
    char* scheme = nullptr;
    if (ok && curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK) {
      ok = std::string_view(scheme) == "http" || std::string_view(scheme) == "https";
      curl_free(scheme);
    }
    curl_url_cleanup(u);
    return ok;
  }

  void touch(Transfer& t) { t.lastActivity = RunLoop::Clock::now(); }

  // One timer per transfer, re-armed for the rest of the interval when it
  // fires early, so that a steady stream of data costs no timer churn.
  void armIdleTimer(const std::shared_ptr<Transfer>& t) {
    auto due = t->lastActivity + t->timeout;
    // With a 30 s timeout and the last data 10 s ago, the delay is 20 s; rounding up keeps the
    // timer from firing before the deadline.
    auto delay = std::chrono::ceil<std::chrono::milliseconds>(due - RunLoop::Clock::now());
    std::weak_ptr<Transfer> weak = t;
    t->idleTimer = loop_.addTimer(delay, [this, weak] {
      auto t = weak.lock();
      if (!t || t->done || t->cancelled) return;
      t->idleTimer = 0;
      if (RunLoop::Clock::now() - t->lastActivity >= t->timeout) {
        finish(t, CURLE_OPERATION_TIMEDOUT);
      } else {
        armIdleTimer(t);
      }
    });
  }

  // Clearing easy makes a second call return at once; the Transfer itself may live on through its
  // connection.
  void release(const std::shared_ptr<Transfer>& t) {
    if (!t->easy) return;
    if (t->idleTimer) loop_.cancelTimer(t->idleTimer);
    t->idleTimer = 0;
    active_.erase(t->easy);
    curl_multi_remove_handle(multi_, t->easy);
    curl_easy_cleanup(t->easy);
    curl_slist_free_all(t->headers);
    t->easy = nullptr;
    t->headers = nullptr;
  }

  // Ends a transfer and tells its delegate; the delegate may destroy the
  // connection (and with it the last reference but ours).
  void finish(std::shared_ptr<Transfer> t, CURLcode result) {
    // done stops a second ending, as when the idle timer and curl's completion message both arrive
    // for one transfer.
    if (t->done) return;
    t->done = true;
    // The delegate is taken before release, and t is held by value, because the delegate may
    // destroy the connection during the call.
    UrlConnectionDelegate* delegate = t->cancelled ? nullptr : t->delegate;
    release(t);
    if (!delegate) return;
    if (result == CURLE_OK) {
      delegate->connectionDidFinishLoading(*t->connection);
    } else {
      delegate->didFailWithError(*t->connection, errorFromCurl(result));
    }
  }

  void drive(curl_socket_t fd, int events) {
    int running = 0;
    // While depth_ is raised, curl callbacks may be running, so cancel defers removal; completion
    // messages are read after it drops, so finish may remove handles directly.
    ++depth_;
    curl_multi_socket_action(multi_, fd, events, &running);
    --depth_;
    int pending = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi_, &pending)) {
      if (msg->msg != CURLMSG_DONE) continue;
      auto it = active_.find(msg->easy_handle);
      // Handles already released, for example by a cancel, are skipped.
      if (it == active_.end()) continue;
      finish(it->second, msg->data.result);
    }
  }

  // Keeps exactly one run-loop watch per socket curl names, updating its events on later calls and
  // removing it when curl says so.
  static int onSocket(CURL*, curl_socket_t fd, int what, void* self, void*) {
    auto* loader = static_cast<CurlUrlLoader*>(self);
    auto& watches = loader->watches_;
    auto it = watches.find(fd);
    if (what == CURL_POLL_REMOVE) {
      if (it != watches.end()) {
        loader->loop_.removeWatch(it->second);
        watches.erase(it);
      }
      return 0;
    }
    unsigned events = 0;
    if (what & CURL_POLL_IN) events |= RunLoop::kReadable;
    if (what & CURL_POLL_OUT) events |= RunLoop::kWritable;
    if (it != watches.end()) {
      loader->loop_.updateWatch(it->second, events);
    } else {
      RunLoop::Id id = loader->loop_.watchFd(fd, events, [loader, fd](unsigned ready) {
        int ev = 0;
        if (ready & RunLoop::kReadable) ev |= CURL_CSELECT_IN;
        if (ready & RunLoop::kWritable) ev |= CURL_CSELECT_OUT;
        if (ready & RunLoop::kError) ev |= CURL_CSELECT_ERR;
        loader->drive(fd, ev);
      });
      // A zero id means no watch was made, so nothing is recorded.
      if (id) watches.emplace(fd, id);
    }
    return 0;
  }

  // curl asks for one timeout at a time: each request replaces the previous timer, and a negative
  // value leaves none.
  static int onTimer(CURLM*, long timeoutMs, void* self) {
    auto* loader = static_cast<CurlUrlLoader*>(self);
    if (loader->timer_) loader->loop_.cancelTimer(loader->timer_);
    loader->timer_ = 0;
    if (timeoutMs >= 0) {
      loader->timer_ = loader->loop_.addTimer(std::chrono::milliseconds(timeoutMs), [loader] {
        loader->timer_ = 0;
        loader->drive(CURL_SOCKET_TIMEOUT, 0);
      });
    }
    return 0;
  }

  // curl calls this once per header line of every response, including redirects and interim ones;
  // returning anything other than n aborts the transfer.
  static size_t onHeader(char* data, size_t size, size_t count, void* p) {
    auto* t = static_cast<Transfer*>(p);
    size_t n = size * count;
    if (t->cancelled) return 0;
    t->loader->touch(*t);
    std::string_view line(data, n);
    // Each status line starts a new response, so what was gathered for an earlier redirect or
    // interim response is dropped.
    if (line.starts_with("HTTP/")) {  // a new response begins
      t->contentLength = -1;
      t->chunked = false;
      t->lengthInvalid = false;
      t->received.clear();
      return n;
    }
    std::string_view content = trim(line);
    if (content.empty()) {  // end of this response's header block
      long status = 0;
      curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
      // A 1xx block is not reported; its fields are cleared at the next status line.
      if (status >= 100 && status < 200) return n;  // interim response
      char* url = nullptr;
      curl_easy_getinfo(t->easy, CURLINFO_EFFECTIVE_URL, &url);
      UrlResponse response;
      response.url = url ? url : "";
      response.statusCode = status;
      response.expectedContentLength = (t->chunked || t->lengthInvalid) ? -1 : t->contentLength;
      response.headers = std::move(t->received);
      t->received.clear();
      if (t->delegate) t->delegate->didReceiveResponse(*t->connection, response);
      // If the delegate cancelled during the call, returning 0 makes curl stop the transfer.
      return t->cancelled ? 0 : n;
    }
    auto colon = content.find(':');
    if (colon == std::string_view::npos) return n;
    std::string_view name = trim(content.substr(0, colon));
    std::string_view value = trim(content.substr(colon + 1));
    // Fields beyond kMaxHeaders are left out of the list, but Content-Length and Transfer-Encoding
    // are still examined.
    if (t->received.size() < UrlResponse::kMaxHeaders) t->received.emplace_back(name, value);
    if (equalsIgnoreCase(name, "Content-Length")) {
      std::int64_t length = -1;
      auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), length);
      bool valid = ec == std::errc() && end == value.data() + value.size() && length >= 0;
      // Content-Length: 10 followed by Content-Length: 12 marks the length invalid, while a
      // repeated 10 is accepted.
      if (!valid || (t->contentLength >= 0 && t->contentLength != length)) {
        t->lengthInvalid = true;
      } else {
        t->contentLength = length;
      }
    } else if (equalsIgnoreCase(name, "Transfer-Encoding")) {
      // Any Transfer-Encoding field, whatever its value, counts as chunked.
      t->chunked = true;
    }
    return n;
  }

  static size_t onData(char* data, size_t size, size_t count, void* p) {
    auto* t = static_cast<Transfer*>(p);
    size_t n = size * count;
    if (t->cancelled) return CURL_WRITEFUNC_ERROR;
    t->loader->touch(*t);
    if (t->delegate) {
      t->delegate->didReceiveData(*t->connection,
                                  std::span(reinterpret_cast<const std::uint8_t*>(data), n));
    }
    // Checked again after the delegate call, since the delegate may have cancelled the transfer.
    return t->cancelled ? CURL_WRITEFUNC_ERROR : n;
  }

  RunLoop& loop_;
  CURLM* multi_ = nullptr;
  std::string caFile_;
  RunLoop::Id timer_ = 0;
  // Non-zero while curl_multi_socket_action runs, that is, while curl callbacks may be on the
  // stack.
  int depth_ = 0;
  std::unordered_map<curl_socket_t, RunLoop::Id> watches_;
  // Maps each easy handle to its transfer; drive uses it to find the transfer behind a completion
  // message.
  std::unordered_map<CURL*, std::shared_ptr<Transfer>> active_;
};

// A second call does nothing, because the loader's cancel returns once the transfer is cancelled
// or done.
void CurlConnection::cancel() { t_->loader->cancel(t_); }

}  // namespace

std::unique_ptr<UrlLoader> makeUrlLoader(RunLoop& loop, const Environment& env) {
  return std::make_unique<CurlUrlLoader>(loop, env);
}

}  // namespace platform
