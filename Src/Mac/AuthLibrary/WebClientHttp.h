#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "HttpStream.h"
#include "NetworkReachability.h"

// Everything of the client that the computer or a test decides.
struct WebClientHttpOptions {
  std::shared_ptr<NetworkReachability> reachability;  // null: the kernel's route table
  HttpStreamFactory streamFactory;                     // null: libcurl
  std::string caFile;                                  // empty: the system's trust store
  std::vector<std::string> connectTo;                  // see HttpStream::Request
  std::chrono::milliseconds headerTimeout{30000};      // the response header, from the request's start
  std::chrono::milliseconds bodyTimeout{30000};        // the whole body, from the header's arrival
};

// A small blocking HTTP client for one request to one address: Post, then
// check the status, read header fields and read the body. Results are the
// positive codes below (0 is success). One thread at a time; Post blocks up
// to the header time-out, and all Reads together end by the body time-out
// after the header's arrival, however the server paces its bytes.
class WebClientHttp {
 public:
  using HeaderMap = std::map<std::string, std::string>;

  static constexpr long kNotSupported = 0x8001;
  static constexpr long kBadArgument = 0x8002;
  static constexpr long kFailure = 0x8A00;
  static constexpr long kNoConnection = 0x8A04;
  static constexpr long kReadError = 0x8A09;
  static constexpr long kNoSuchField = 0x8A0C;
  static constexpr long kBadStatusLine = 0x8A0D;
  static constexpr long kOtherStatus = 0x8A18;

  enum Scheme { kSchemeNone = 0, kSchemeFile = 1, kSchemeHttp = 2, kSchemeHttps = 3 };

  explicit WebClientHttp(std::string address, WebClientHttpOptions options = {});
  virtual ~WebClientHttp();
  WebClientHttp(const WebClientHttp&) = delete;
  WebClientHttp& operator=(const WebClientHttp&) = delete;

  virtual long Post(const HeaderMap& headers, const std::string& body);
  virtual bool CheckOpen();
  virtual bool IsOpen();
  virtual long Close();
  virtual long GetResponseField(const std::string& name, std::string& value);
  virtual long SetOffset(std::int64_t offset);
  virtual long GetOffset(std::int64_t& offset);
  virtual long Read(void* buffer, std::int64_t size, std::int64_t& lengthRead);

  static bool CheckInternetConnection(const NetworkReachability& reachability);
  static int GetScheme(const std::string& address);
  bool isTimeout(double start, double now, double limit) const;
  long checkStatusCode();
  std::int64_t GetMaxReadSize() const { return 0x7FFFFFFF; }

 private:
  std::string address_;
  std::int64_t offset_ = 0;
  std::unique_ptr<HttpStream> stream_;
  std::optional<HttpStream::ResponseHeader> response_;
  std::optional<std::string> bufferedBody_;
  std::chrono::steady_clock::time_point bodyDeadline_{};
  WebClientHttpOptions options_;
};
