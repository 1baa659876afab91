/*
 * A blocking HTTP POST client built on an HttpStream. Post checks reachability, drops any previous
 * exchange through Close and filters the caller's headers. It then opens the stream through the
 * factory and waits for the response header, keeping the header and any body bytes that arrived
 * with it. GetResponseField and checkStatusCode read that stored header. Read pulls the body,
 * buffered bytes first, against a single deadline that is set when Post's header wait ends.
 */
#include "WebClientHttp.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  // Bytes are widened through unsigned char so that high bytes never reach tolower as negative
  // values.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Lead bytes and continuation counts only; enough to tell text from binary.
bool isValidUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    auto c = static_cast<unsigned char>(text[i]);
    std::size_t extra = 0;
    if (c >= 0x80) {
      // 0xC0, 0xC1, leads above 0xF4 and stray continuation bytes 0x80–0xBF are all rejected:
      // "\xC3\xA9" passes, "\xC0\xA9" does not.
      if (c >= 0xC2 && c <= 0xDF) extra = 1;
      else if (c >= 0xE0 && c <= 0xEF) extra = 2;
      else if (c >= 0xF0 && c <= 0xF4) extra = 3;
      else return false;
    }
    // Fewer bytes remain than the sequence needs; a lone 0xC3 at the end fails here.
    if (text.size() - i <= extra) return false;
    for (std::size_t k = 1; k <= extra; ++k)
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    i += extra + 1;
  }
  return true;
}

// A header pair goes out only when it is text and cannot break the message
// apart: a line end in a caller's value would let it add fields of its own.
bool isSendableField(const std::string& name, const std::string& value) {
  if (name.empty() || !isValidUtf8(name) || !isValidUtf8(value)) return false;
  // A colon or a blank in the name would change where the name ends.
  if (name.find_first_of(":\r\n \t", 0) != std::string::npos) return false;
  // The length is 3 so that the NUL belongs to the set; a plain literal would stop at it.
  return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos;
}

// 200 maps to 0 and each listed status to its own code; any other status, 201 and 301 included,
// maps to kOtherStatus.
long codeForStatus(long status) {
  switch (status) {
    case 200: return 0;
    case 400: return 0x8A0F;
    case 401: return 0x8A10;
    case 402: return 0x8A11;
    case 403: return 0x8A12;
    case 404: return 0x8A13;
    case 500: return 0x8A14;
    case 501: return 0x8A15;
    case 502: return 0x8A16;
    case 503: return 0x8A17;
    default: return WebClientHttp::kOtherStatus;
  }
}

}  // namespace

WebClientHttp::WebClientHttp(std::string address, WebClientHttpOptions options)
    : address_(std::move(address)), options_(std::move(options)) {
  // The defaults are filled in here so that Post can dereference the options without a null check.
  if (!options_.reachability) options_.reachability = NetworkReachability::fromRouteTable();
  if (!options_.streamFactory) options_.streamFactory = &HttpStream::openWithCurl;
}

// The call is qualified, so this class's Close runs without virtual dispatch.
WebClientHttp::~WebClientHttp() { WebClientHttp::Close(); }

long WebClientHttp::Post(const HeaderMap& headers, const std::string& body) {
  if (!CheckInternetConnection(*options_.reachability)) return kNoConnection;
  if (address_.empty()) return kBadArgument;
  // Any earlier stream, header and buffered body are dropped before the new request starts.
  if (long closed = Close(); closed != 0) return closed;

  HttpStream::Request request;
  request.url = address_;
  for (const auto& [name, value] : headers)
    if (isSendableField(name, value)) request.headers.emplace_back(name, value);
  request.body = body;
  request.caFile = options_.caFile;
  request.connectTo = options_.connectTo;
  stream_ = options_.streamFactory(std::move(request));
  if (!stream_) return kFailure;

  auto wait = stream_->waitForResponseHeader(options_.headerTimeout);
  // The body deadline starts when the header wait ends, whatever the outcome, and every later Read
  // shares it.
  bodyDeadline_ = std::chrono::steady_clock::now() + options_.bodyTimeout;
  switch (wait) {
    case HttpStream::Wait::HeaderReady:
      response_ = stream_->responseHeader();
      bufferedBody_ = stream_->takeReceivedBody();
      return 0;
    // The stream ended without a header. This counts as success with no stored response, so
    // GetResponseField then reports kFailure.
    case HttpStream::Wait::AtEnd:
      return 0;
    case HttpStream::Wait::Failed:
    case HttpStream::Wait::TimedOut:
      break;
  }
  return kFailure;
}

bool WebClientHttp::CheckOpen() {
  int scheme = GetScheme(address_);
  return scheme == kSchemeHttp || scheme == kSchemeHttps;
}

bool WebClientHttp::IsOpen() { return stream_ && stream_->isOpen(); }

long WebClientHttp::Close() {
  stream_.reset();
  response_.reset();
  bufferedBody_.reset();
  offset_ = 0;
  return 0;
}

long WebClientHttp::GetResponseField(const std::string& name, std::string& value) {
  if (!response_) return kFailure;
  // A non-200 answer yields its status code instead of any field.
  if (long status = checkStatusCode(); status != 0) return status;
  for (const auto& [fieldName, fieldValue] : response_->fields) {
    // Names match ignoring case and the first matching field wins; a value that is not UTF-8 fails
    // the call instead of being skipped.
    if (!equalsIgnoringCase(fieldName, name)) continue;
    if (!isValidUtf8(fieldValue)) return kFailure;
    value = fieldValue;
    return 0;
  }
  return kNoSuchField;
}

long WebClientHttp::SetOffset(std::int64_t) { return kNotSupported; }

long WebClientHttp::GetOffset(std::int64_t& offset) {
  offset = offset_;
  return 0;
}

long WebClientHttp::Read(void* buffer, std::int64_t size, std::int64_t& lengthRead) {
  if (buffer == nullptr || size < 0) return kBadArgument;
  if (!stream_) return kFailure;
  // A single call is capped at 0x7FFFFFFF bytes.
  auto capacity = static_cast<std::size_t>(std::min<std::int64_t>(size, GetMaxReadSize()));
  std::size_t buffered = bufferedBody_ ? bufferedBody_->size() : 0;
  // Bytes already buffered count toward the request: with 100 buffered and a size of 1024, at most
  // 924 more are read from the stream.
  std::size_t wanted = capacity > buffered ? capacity - buffered : 0;

  std::string collected;
  char chunk[16384];
  // The loop stops at the wanted amount or at the end of the body (0). A negative result returns
  // kReadError and discards what this call collected.
  while (collected.size() < wanted) {
    long n = stream_->read(chunk, std::min(sizeof chunk, wanted - collected.size()), bodyDeadline_);
    if (n < 0) return kReadError;
    if (n == 0) break;
    collected.append(chunk, static_cast<std::size_t>(n));
  }

  // With a buffer, new bytes are appended to it and delivery comes from its front. Without one,
  // collected never exceeds capacity and is delivered whole.
  std::string& source = bufferedBody_ ? *bufferedBody_ : collected;
  if (bufferedBody_) bufferedBody_->append(collected);
  std::size_t delivered = std::min(capacity, source.size());
  std::memcpy(buffer, source.data(), delivered);
  // NOTE: what arrived beyond `size` stays for the next Read instead of
  // being dropped.
  if (bufferedBody_) {
    bufferedBody_->erase(0, delivered);
    // An emptied buffer is dropped, so the next Read takes bytes straight from the stream.
    if (bufferedBody_->empty()) bufferedBody_.reset();
  }
  lengthRead = static_cast<std::int64_t>(delivered);
  return 0;
}

bool WebClientHttp::CheckInternetConnection(const NetworkReachability& reachability) {
  return reachability.defaultRouteReachable();
}

int WebClientHttp::GetScheme(const std::string& address) {
  std::size_t colon = address.find(':');
  // No colon, an empty scheme, or a scheme that does not start with a letter: ":x" and "1http:x"
  // both give kSchemeNone.
  if (colon == std::string::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(address[0])))
    return kSchemeNone;
  std::string_view scheme(address.data(), colon);
  if (!std::all_of(scheme.begin(), scheme.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
      }))
    return kSchemeNone;
  if (equalsIgnoringCase(scheme, "file")) return kSchemeFile;
  if (equalsIgnoringCase(scheme, "http")) return kSchemeHttp;
  if (equalsIgnoringCase(scheme, "https")) return kSchemeHttps;
  return kSchemeNone;
}

// Reaching the limit counts as timed out: start 0, now 5 and limit 5 give true.
bool WebClientHttp::isTimeout(double start, double now, double limit) const { return now - start >= limit; }

long WebClientHttp::checkStatusCode() {
  if (!response_) return kFailure;
  std::vector<std::string_view> parts;
  std::string_view line = response_->statusLine;
  for (std::size_t start = 0;;) {
    std::size_t space = line.find(' ', start);
    // Splits on single spaces, so a double space yields an empty part.
    parts.push_back(line.substr(start, space == std::string_view::npos ? std::string_view::npos : space - start));
    if (space == std::string_view::npos) break;
    start = space + 1;
  }
  // The line needs a version, a code and a reason: "HTTP/1.1 200 OK" passes, while "HTTP/2 200"
  // with no reason gives kBadStatusLine.
  if (line.empty() || parts.size() < 3) return kBadStatusLine;
  std::string code(parts[1]);
  // A non-numeric code parses as 0 and maps to kOtherStatus.
  return codeForStatus(std::strtol(code.c_str(), nullptr, 10));
}
