/*
 * Performs the ticket exchange: getTicket builds the form body and headers, posts them through
 * WebClientHttp, reads the X-QN-Status field, and reads the ticket into a fixed buffer when the
 * status word is OK. The password is copied only into strings guarded by ScopedWipe, which clears
 * them when getTicket leaves by any path. HTTP-layer failures are thrown as longs produced by
 * convertHttpCode and returned from the catch block. Outputs are written only at the very end,
 * after every step has succeeded.
 */
#include "QNLib.h"

#include "HexDigit.h"

#include <string.h>

#include <algorithm>
#include <cstdio>

namespace QNLib {
namespace {

// Leaves no copy of a secret in memory once the exchange is over.
class ScopedWipe {
 public:
  // Holds a reference, so the guard must be declared after its string and is destroyed before it.
  // It clears the string's bytes as they are at scope exit.
  explicit ScopedWipe(std::string& secret) : secret_(secret) {}
  ~ScopedWipe() { explicit_bzero(secret_.data(), secret_.size()); }
  ScopedWipe(const ScopedWipe&) = delete;
  ScopedWipe& operator=(const ScopedWipe&) = delete;

 private:
  std::string& secret_;
};

constexpr std::size_t kTicketBufferSize = 1024;

}  // namespace

// The address parts come from build-time macros; the HTTP options stay at their defaults.
Config defaultConfig() { return Config{TSL_QN_URL_PREFIX, TSL_QN_URL_SUFFIX, {}}; }

// Zero and negative codes pass through unchanged. A positive code keeps its low 16 bits under
// 0x8007: 404 becomes 0x80070194, which read as a signed 32-bit value is -2147024492.
long convertHttpCode(long code) {
  if (code <= 0) return code;
  return static_cast<std::int32_t>(0x80070000u | (static_cast<std::uint32_t>(code) & 0xFFFFu));
}

bool createPostHeader(const std::string& acceptLanguage, long bodyLength, KeyValueMap& header) {
  // A negative length is rejected before the map is touched.
  if (bodyLength < 0) return false;
  char length[24];
  std::snprintf(length, sizeof length, "%ld", bodyLength);
  header["Accept-Language"] = acceptLanguage;
  header["Content-Type"] = "application/x-www-form-urlencoded";
  header["Content-length"] = length;
  header["User-Agent"] = "TesselDezerudavM/1.0";
  header["X-QN-Version"] = "4.0";
  return !header["User-Agent"].empty();
}

bool parseQnStatus(const std::string& value, std::string& statusWord, long& reasonCode) {
  std::size_t semicolon = value.find(';');
  // Example: "NG; reason=1F" gives the word "NG" and, from the hex after '=', reason 31. Without
  // '=', the reason is 1.
  statusWord = semicolon == std::string::npos ? value.substr(0, 2) : value.substr(0, semicolon);
  std::size_t equals = value.find('=');
  if (equals == std::string::npos) {
    reasonCode = 1;
    return true;
  }
  long code = 0;
  for (std::size_t i = equals + 1; i < value.size(); ++i) {
    int digit = hexDigitValue(value[i]);
    if (digit < 0) break;
    // Saturates like a conversion into a signed 32-bit long does.
    code = code > (0x7FFFFFFFL >> 4) ? 0x7FFFFFFFL : std::min(0x7FFFFFFFL, code << 4 | digit);
  }
  reasonCode = code;
  return true;
}

long getTicket(const std::string& environment, const std::string& serviceEntity, const std::string& loginId,
               const std::string& password, const std::string& deviceId, const std::string& serviceId,
               const std::string& acceptLanguage, std::string& ticket, std::string& status,
               std::uint32_t& statusCode, const Config& config) {
  const std::string address = config.urlPrefix + environment + config.urlSuffix;
  try {
    int scheme = WebClientHttp::GetScheme(address);
    // Error values are not longs, so the catch below does not take them and they propagate to the
    // caller.
    if (scheme != WebClientHttp::kSchemeHttp && scheme != WebClientHttp::kSchemeHttps) throw kErrorBadScheme;
    WebClientHttp client(address, config.http);

    KeyValueMap form{
        {"deviceid", deviceId},
        {"first", "true"},
        {"loginid", encodeURIComponent(loginId)},
        {"maxsize", "65536"},
        {"password", std::string()},
        {"serviceentity", serviceEntity},
        {"serviceid", serviceId},
        {"type", "0"},
    };
    // Set apart from the list above, whose elements are copies nobody clears.
    std::string& encodedPassword = form["password"];
    ScopedWipe wipeField(encodedPassword);
    encodedPassword = encodeURIComponent(password);
    std::string body;
    ScopedWipe wipeBody(body);
    // Keys go into the body in the map's sorted order.
    if (ComposeKeyValuePair(form, "=", "&", body) != 0) throw kErrorComposeBody;

    KeyValueMap header;
    if (!createPostHeader(acceptLanguage, static_cast<long>(body.size()), header)) throw kErrorComposeHeader;
    // A nonzero client result is thrown as a negative long and returned by the catch below.
    if (long result = client.Post(header, body); result != 0) throw convertHttpCode(result);
    if (long result = client.checkStatusCode(); result != 0) throw convertHttpCode(result);

    std::string qnStatus;
    std::string word;
    long reason = 0;
    if (client.GetResponseField("X-QN-Status", qnStatus) != 0 || !parseQnStatus(qnStatus, word, reason))
      throw kErrorNoStatus;

    char buffer[kTicketBufferSize] = {};
    std::int64_t length = 0;
    // An "NG" status reads no body, so length stays 0 and the ticket comes back empty with the
    // status and reason set.
    if (word == "OK") {
      if (long result = client.Read(buffer, sizeof buffer, length); result != 0) throw convertHttpCode(result);
    } else if (word != "NG") {
      throw kErrorUnknownStatus;
    }
    // The outputs are assigned only here, so every failing path leaves them untouched.
    ticket.assign(buffer, static_cast<std::size_t>(length));
    status = word;
    statusCode = static_cast<std::uint32_t>(reason);
    return 0;
  } catch (long code) {
    return code;
  }
}

}  // namespace QNLib
