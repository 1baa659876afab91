#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "WebClientHttp.h"

// The ticket exchange with the authentication server and the text helpers
// it is built from. Everything here runs on the caller's thread; nothing is
// shared between calls.
namespace QNLib {

// The library's own failures, raised as exceptions by getTicket and turned
// into a result code at the exported boundary.
enum Error : std::uint32_t {
  kErrorBadScheme = 0x80048102,
  kErrorComposeBody = 0x80048104,
  kErrorComposeHeader = 0x80048105,
  kErrorNoStatus = 0x80048107,
  kErrorUnknownStatus = 0x80048001,
};

using KeyValueMap = std::map<std::string, std::string>;

// Percent-encodes every byte but letters, digits and "-_.!~*'()".
std::string encodeURIComponent(const std::string& text);
// Throws std::invalid_argument on a '%' without two hex digits after it.
std::string decodeURIComponent(const std::string& text);
// Returns 0, or -1 (output untouched) when composing failed.
int ComposeKeyValuePair(const KeyValueMap& pairs, const std::string& keyValueSeparator,
                        const std::string& pairSeparator, std::string& output);
// Both return 0; the first entry of a key wins; the output is replaced.
int SplitKeyValuePair(const std::string& text, const std::string& pairSeparator,
                      const std::string& keyValueSeparator, KeyValueMap& output);
int SplitStringToKeyValuePair(const std::string& text, const std::string& separator, KeyValueMap& output);
std::vector<std::string> split(const std::string& text, const std::string& delimiter);
std::string IntToString(std::int32_t value);

// Where the server lives and how to reach it. The host name is
// urlPrefix + environment word + urlSuffix.
struct Config {
  std::string urlPrefix;
  std::string urlSuffix;
  WebClientHttpOptions http;
};

// The compiled-in server address parts (build configuration).
Config defaultConfig();

// One ticket exchange. Returns 0 with the outputs set, or a negative
// HTTP-layer code with the outputs untouched. Throws Error for the
// library's own failures and std::bad_alloc when memory runs out.
long getTicket(const std::string& environment, const std::string& serviceEntity, const std::string& loginId,
               const std::string& password, const std::string& deviceId, const std::string& serviceId,
               const std::string& acceptLanguage, std::string& ticket, std::string& status,
               std::uint32_t& statusCode, const Config& config = defaultConfig());

// Exposed for tests and fuzzing; getTicket's own steps.
bool createPostHeader(const std::string& acceptLanguage, long bodyLength, KeyValueMap& header);
bool parseQnStatus(const std::string& value, std::string& statusWord, long& reasonCode);
// Turns a client code into the library's negative form.
long convertHttpCode(long code);

}  // namespace QNLib
