#pragma once

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

// Error numbers of failed transfers (negative, as the programs expect).
namespace urlerror {
inline constexpr int kUnknown = -1;
inline constexpr int kCancelled = -999;
inline constexpr int kBadUrl = -1000;
inline constexpr int kTimedOut = -1001;
inline constexpr int kUnsupportedUrl = -1002;
inline constexpr int kCannotFindHost = -1003;
inline constexpr int kCannotConnectToHost = -1004;
inline constexpr int kNetworkConnectionLost = -1005;
inline constexpr int kTooManyRedirects = -1007;
inline constexpr int kBadServerResponse = -1011;
inline constexpr int kSecureConnectionFailed = -1200;
inline constexpr int kServerCertificateUntrusted = -1202;
inline constexpr int kCannotCreateFile = -3000;
inline constexpr int kCannotWriteToFile = -3003;
}  // namespace urlerror

struct UrlRequest {
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  // Idle time-out: the transfer fails with kTimedOut when nothing at all
  // arrives for this long (connecting included).
  std::chrono::milliseconds timeout{30000};
  bool ignoreCache = true;
};

struct UrlResponse {
  std::string url;            // the address that gave this response
  long statusCode = 0;
  std::int64_t expectedContentLength = -1;  // -1 when not announced
  // The header fields as received (at most kMaxHeaders, names as sent).
  std::vector<std::pair<std::string, std::string>> headers;
  static constexpr std::size_t kMaxHeaders = 100;

  // The first value of the field, its name compared without regard to case.
  std::optional<std::string> header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
      if (key.size() == name.size() &&
          std::equal(key.begin(), key.end(), name.begin(), [](char a, char b) {
            return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
          })) {
        return value;
      }
    }
    return std::nullopt;
  }
};

class UrlConnection;

// Callbacks of one transfer, always on the run loop of the loader and never
// from inside the call that created the transfer. Every transfer ends with
// exactly one of connectionDidFinishLoading / didFailWithError, unless it
// was cancelled, after which nothing is called. The delegate may destroy
// the connection from inside any callback.
class UrlConnectionDelegate {
 public:
  virtual ~UrlConnectionDelegate() = default;
  // Once per response, redirects included; only the last one's body follows.
  virtual void didReceiveResponse(UrlConnection& connection, const UrlResponse& response) = 0;
  virtual void didReceiveData(UrlConnection& connection, std::span<const std::uint8_t> data) = 0;
  virtual void connectionDidFinishLoading(UrlConnection& connection) = 0;
  virtual void didFailWithError(UrlConnection& connection, int error) = 0;
};

class UrlConnection {
 public:
  virtual ~UrlConnection() = default;  // destroying cancels
  virtual void cancel() = 0;
};

// Starts HTTP(S) GET transfers. Redirects are followed; nothing is cached;
// TLS peers are always verified.
class UrlLoader {
 public:
  virtual ~UrlLoader() = default;
  // Null when the transfer cannot be created (a malformed address, say).
  virtual std::unique_ptr<UrlConnection> connect(const UrlRequest& request,
                                                 UrlConnectionDelegate& delegate) = 0;
};

}  // namespace platform
