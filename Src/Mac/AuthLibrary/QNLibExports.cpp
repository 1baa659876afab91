/*
 * Implements the exported operations over a Dependencies bundle. fromEnvironment fills the bundle
 * from the process environment, falling back to defaults, and each operation takes it by
 * reference, so tests can substitute the server configuration, the UUID source and the allocator.
 * The device identifier is derived from the UUID source through ConsoleId. getTicket checks its
 * arguments, builds the identifier text and calls QNLib::getTicket. It then packs the ticket and
 * the status word into one zeroed block from allocateZeroed.
 */
#include "QNLibExports.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <sstream>

#include "ConsoleId.h"
#include "platform/Environment.h"

namespace QNLibExports {
namespace {

constexpr const char* kServiceEntity = "urn:service-entity:qnt";
constexpr const char* kServiceId = "KT0042-QNRT03370_00";
constexpr int kConsoleIdTextLength = 64;

// A missing UUID source is passed on to ConsoleId as an empty optional.
ConsoleId::UuidHalves halvesOf(const Dependencies& deps) {
  return ConsoleId::fromPlatformUuid(deps.uuidSource ? deps.uuidSource->platformUuid() : std::nullopt);
}

// Splits at commas and drops empty items: "a,,b," gives "a" and "b". Surrounding spaces are kept.
std::vector<std::string> commaList(const std::string& text) {
  std::vector<std::string> items;
  std::stringstream in(text);
  for (std::string item; std::getline(in, item, ',');)
    if (!item.empty()) items.push_back(item);
  return items;
}

// A positive count of milliseconds, else `fallback`.
std::chrono::milliseconds millisecondsOr(const std::optional<std::string>& text, std::chrono::milliseconds fallback) {
  if (!text) return fallback;
  char* end = nullptr;
  // strtoll sets errno only on failure, so it is cleared first; an overflow (ERANGE) can then be
  // told apart from a stale value.
  errno = 0;
  long long ms = std::strtoll(text->c_str(), &end, 10);
  // Rejected inputs keep the fallback: no digits, trailing text such as "15s", an overflow, and
  // zero or negative counts. "1500" gives 1500 ms.
  if (end == text->c_str() || *end != '\0' || errno != 0 || ms <= 0) return fallback;
  return std::chrono::milliseconds(ms);
}

}  // namespace

Dependencies fromEnvironment(const platform::Environment& env) {
  namespace e = platform::env;
  Dependencies deps;
  deps.config = QNLib::defaultConfig();
  if (auto v = env.get(e::kQnUrlPrefix)) deps.config.urlPrefix = *v;
  if (auto v = env.get(e::kQnUrlSuffix)) deps.config.urlSuffix = *v;
  auto& http = deps.config.http;
  http.caFile = env.getOr(e::kCaFile, "");
  http.connectTo = commaList(env.getOr(e::kQnConnectTo, ""));
  // The values from defaultConfig serve as the fallbacks, so an unusable variable leaves them in
  // place.
  http.headerTimeout = millisecondsOr(env.get(e::kQnHeaderTimeoutMs), http.headerTimeout);
  http.bodyTimeout = millisecondsOr(env.get(e::kQnBodyTimeoutMs), http.bodyTimeout);
  http.reachability = NetworkReachability::fromRouteTable(env.getOr(e::kQnRouteTable, "/proc/net/route"));
  deps.uuidSource = PlatformUuidSource::fromMachineId(env.getOr(e::kQnMachineIdFile, "/etc/machine-id"));
  // calloc pairs with the free() in FreeTicket and supplies the zero bytes that getTicket relies
  // on for its NUL terminators.
  deps.allocateZeroed = [](std::size_t size) { return std::calloc(1, size); };
  return deps;
}

int getConsoleIdText(const Dependencies& deps, char* buffer, int size) {
  // A bad buffer is rejected before the UUID is read.
  if (buffer == nullptr || size <= 0) return -22;
  return ConsoleId::formatText(halvesOf(deps), buffer, size);
}

int getConsoleIdBinary(const Dependencies& deps, void* buffer) {
  if (buffer == nullptr) return -22;
  return ConsoleId::writeBinary(halvesOf(deps), buffer);
}

// Returns 0 only when the text helper reports the full 64-digit length, and kFail otherwise.
int getConsoleID(const Dependencies& deps, char* buffer, int size) {
  return getConsoleIdText(deps, buffer, size) == kConsoleIdTextLength ? 0 : kFail;
}

int getTicket(const Dependencies& deps, const std::string& environmentWord, const char* loginId,
              const char* password, const char* acceptLanguage, void** ticket, int* ticketLength, char** status,
              unsigned int* statusCode) {
  if (environmentWord.empty()) return kFail;
  // Nothing could be handed back through a null output.
  if (!loginId || !password || !acceptLanguage || !ticket || !ticketLength || !status || !statusCode) return kFail;
  // 256 bytes leave room for the 64 digits and their NUL.
  char deviceId[256] = {};
  // Anything short of the full 64 digits stops the request before the server is asked.
  if (getConsoleIdText(deps, deviceId, sizeof deviceId) != kConsoleIdTextLength) return kFail;

  std::string ticketText;
  std::string statusWord;
  std::uint32_t code = 0;
  try {
    long result = QNLib::getTicket(environmentWord, kServiceEntity, loginId, password, deviceId, kServiceId,
                                   acceptLanguage, ticketText, statusWord, code, deps.config);
    // A nonzero result from the server call is passed back unchanged, and nothing is allocated.
    if (result != 0) return static_cast<int>(result);
  } catch (...) {
    return kFail;
  }

  // The block holds the ticket, a NUL, the status word and a NUL. A 10-byte ticket with a 2-byte
  // word needs 14 bytes, and the zero fill supplies the NULs at offsets 10 and 13.
  std::size_t size = ticketText.size() + statusWord.size() + 2;
  auto* block = static_cast<char*>(deps.allocateZeroed ? deps.allocateZeroed(size) : nullptr);
  // The outputs are written only after this point, so on any failure the caller's pointers stay
  // untouched and there is nothing to free.
  if (block == nullptr) return kOutOfMemory;
  std::memcpy(block, ticketText.data(), ticketText.size());
  std::memcpy(block + ticketText.size() + 1, statusWord.data(), statusWord.size());
  *ticket = block;
  *ticketLength = static_cast<int>(ticketText.size());
  *status = block + ticketText.size() + 1;
  *statusCode = code;
  return 0;
}

}  // namespace QNLibExports
