/*
 * Implements HttpStream over a libcurl multi handle holding one easy handle, and moves the
 * transfer forward only while the caller waits or reads. perform() drives curl, whose callbacks
 * pass header lines to the HttpResponseParser and append body bytes to received_. When received_
 * reaches the high-water mark, onBody pauses the transfer, and read() resumes it once the buffer
 * has been drained. openWithCurl initialises libcurl once per process, then open() configures the
 * easy handle and attaches it; started_ is the point the header wait counts from.
 */
#include <curl/curl.h>
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "HttpResponseParser.h"
#include "HttpStream.h"

namespace {

using Clock = std::chrono::steady_clock;

// Body bytes kept ahead of the reader before the transfer is paused, so a
// large answer never piles up in memory.
constexpr std::size_t kReceiveHighWater = 64 * 1024;

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

// On failure, curl leaves the existing list as it was, so the Slist still owns it and frees it
// later.
bool append(Slist& list, const std::string& line) {
  curl_slist* head = curl_slist_append(list.get(), line.c_str());
  if (!head) return false;
  if (head != list.get()) list.reset(head);  // only the first append makes a new head
  return true;
}

class CurlHttpStream final : public HttpStream {
 public:
  explicit CurlHttpStream(Request request) : request_(std::move(request)) {}

  // The easy handle is detached from the multi handle before either is cleaned up. The header
  // lists, being members, are freed only after this body runs, once curl no longer uses them.
  ~CurlHttpStream() override {
    if (added_) curl_multi_remove_handle(multi_, easy_);
    if (easy_) curl_easy_cleanup(easy_);
    if (multi_) curl_multi_cleanup(multi_);
    // The body carries the password; it is not left behind in freed memory.
    explicit_bzero(request_.body.data(), request_.body.size());
  }

  // A false return can leave handles half built; the destructor releases them, and added_ stays
  // false until the easy handle is actually attached.
  bool open() {
    multi_ = curl_multi_init();
    easy_ = curl_easy_init();
    if (!multi_ || !easy_) return false;
    bool hasAccept = false;
    for (const auto& [name, value] : request_.headers) {
      hasAccept = hasAccept || strcasecmp(name.c_str(), "Accept") == 0;
      // "Name;" is how an empty value is sent; "Name:" would remove the field.
      if (!append(headerList_, value.empty() ? name + ";" : name + ": " + value)) return false;
    }
    // Only the caller's fields go out (besides Host), as the server expects.
    if (!append(headerList_, "Expect:") || (!hasAccept && !append(headerList_, "Accept:"))) return false;
    for (const auto& entry : request_.connectTo)
      if (!append(connectTo_, entry)) return false;

    bool ok = set(CURLOPT_URL, request_.url.c_str()) && set(CURLOPT_NOSIGNAL, 1L) &&
              set(CURLOPT_PROTOCOLS_STR, "http,https") && set(CURLOPT_FOLLOWLOCATION, 0L) &&
              set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_0)) &&
              set(CURLOPT_SSL_VERIFYPEER, 1L) && set(CURLOPT_SSL_VERIFYHOST, 2L) &&
              // Through a proxy, its reply to CONNECT would otherwise reach
              // onHeader and pass for the server's own header.
              set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L) &&
              set(CURLOPT_HTTPHEADER, headerList_.get()) && set(CURLOPT_HEADERFUNCTION, &CurlHttpStream::onHeader) &&
              set(CURLOPT_HEADERDATA, this) && set(CURLOPT_WRITEFUNCTION, &CurlHttpStream::onBody) &&
              set(CURLOPT_WRITEDATA, this);
    // curl keeps a pointer to the body rather than a copy, so request_ must stay unchanged for the
    // life of the stream.
    if (ok && request_.method == "POST") {
      ok = set(CURLOPT_POST, 1L) && set(CURLOPT_POSTFIELDS, request_.body.data()) &&
           set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request_.body.size()));
    } else if (ok) {
      // Methods other than POST send only the method word. The body is not attached.
      ok = set(CURLOPT_CUSTOMREQUEST, request_.method.c_str());
    }
    if (ok && !request_.caFile.empty()) ok = set(CURLOPT_CAINFO, request_.caFile.c_str());
    if (ok && connectTo_) ok = set(CURLOPT_CONNECT_TO, connectTo_.get());
    if (!ok || curl_multi_add_handle(multi_, easy_) != CURLM_OK) return false;
    added_ = true;
    // The header wait counts from this moment, not from each call to waitForResponseHeader.
    started_ = Clock::now();
    return true;
  }

  Wait waitForResponseHeader(std::chrono::milliseconds limit) override {
    // Repeated calls share one budget. With a limit of 5000 ms and the request opened 3 s ago, at
    // most about 2 s remain.
    const auto deadline = started_ + limit;
    for (;;) {
      if (!perform()) return Wait::Failed;
      if (parser_.finalHeader()) return Wait::HeaderReady;
      // The exchange ended without a final header, which is AtEnd only if curl reported success.
      if (finished_) return result_ == CURLE_OK ? Wait::AtEnd : Wait::Failed;
      auto now = Clock::now();
      if (now >= deadline) return Wait::TimedOut;
      // Sleeps in the kernel until the socket or one of curl's own timers
      // needs attention: no busy waiting however long the server is silent.
      if (!pollFor(deadline - now)) return Wait::Failed;
    }
  }

  const std::optional<ResponseHeader>& responseHeader() const override { return parser_.finalHeader(); }

  // Swapping leaves received_ empty. A paused transfer is not resumed here; the next read()
  // resumes it.
  std::string takeReceivedBody() override {
    std::string out;
    out.swap(received_);
    return out;
  }

  long read(char* buffer, std::size_t size, Clock::time_point deadline) override {
    if (size == 0) return 0;
    for (;;) {
      // Buffered bytes are handed out before the end result is checked, so bytes that arrived just
      // before the transfer finished are still delivered.
      if (!received_.empty()) {
        std::size_t n = std::min(size, received_.size());
        std::memcpy(buffer, received_.data(), n);
        received_.erase(0, n);
        return static_cast<long>(n);
      }
      if (paused_) {
        paused_ = false;
        // Resuming lets curl deliver the chunk it held back, possibly during this call, so the
        // loop checks received_ again.
        if (curl_easy_pause(easy_, CURLPAUSE_CONT) != CURLE_OK) return -1;
        continue;
      }
      if (finished_) return result_ == CURLE_OK ? 0 : -1;
      if (!perform()) return -1;
      if (!received_.empty() || finished_) continue;
      auto now = Clock::now();
      if (now >= deadline) return -1;
      if (!pollFor(deadline - now)) return -1;
    }
  }

  bool isOpen() const override { return !finished_; }

 private:
  template <typename T>
  bool set(CURLoption option, T value) {
    return curl_easy_setopt(easy_, option, value) == CURLE_OK;
  }

  bool perform() {
    // Once finished, calls no longer touch curl and simply report success.
    if (finished_) return true;
    int running = 0;
    if (curl_multi_perform(multi_, &running) != CURLM_OK) return false;
    int left = 0;
    // Drains every queued message, but only the completion of this stream's own easy handle
    // counts.
    while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy_) {
        finished_ = true;
        result_ = msg->data.result;
      }
    }
    return true;
  }

  bool pollFor(Clock::duration wait) {
    // Rounds up and clamps to 1 to 1000 ms. A 250 µs remainder waits 1 ms; a 5 s remainder waits 1
    // s, and the caller's loop then checks its deadline again.
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(wait).count();
    return curl_multi_poll(multi_, nullptr, 0, static_cast<int>(std::clamp<long long>(ms, 1, 1000)), nullptr) ==
           CURLM_OK;
  }

  static std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* self) {
    auto& stream = *static_cast<CurlHttpStream*>(self);
    stream.parser_.addLine(std::string_view(data, size * count));
    // Returning the full byte count tells curl the header data was accepted; any other count would
    // abort the transfer.
    return size * count;
  }

  static std::size_t onBody(char* data, std::size_t size, std::size_t count, void* self) {
    auto& stream = *static_cast<CurlHttpStream*>(self);
    // The check comes before appending, so received_ can exceed 64 KiB by one chunk. A refused
    // chunk is kept by curl and offered again after the resume.
    if (stream.received_.size() >= kReceiveHighWater) {
      stream.paused_ = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    stream.received_.append(data, size * count);
    return size * count;
  }

  // Declared first so it is destroyed last, after curl has been cleaned up, because curl holds
  // pointers into its url, body and other strings.
  Request request_;
  CURLM* multi_ = nullptr;
  CURL* easy_ = nullptr;
  bool added_ = false;
  Slist headerList_;
  Slist connectTo_;
  Clock::time_point started_{};
  HttpResponseParser parser_;
  std::string received_;
  bool paused_ = false;
  bool finished_ = false;
  CURLcode result_ = CURLE_OK;
};

}  // namespace

std::unique_ptr<HttpStream> HttpStream::openWithCurl(Request request) {
  // Global initialisation runs once for the process; if it fails, every later call returns null
  // without trying again.
  static std::once_flag initialised;
  static bool initOk = false;
  std::call_once(initialised, [] { initOk = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
  if (!initOk) return nullptr;
  auto stream = std::make_unique<CurlHttpStream>(std::move(request));
  if (!stream->open()) return nullptr;
  return stream;
}
