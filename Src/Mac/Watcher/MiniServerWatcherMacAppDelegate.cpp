#include "MiniServerWatcherMacAppDelegate.h"

#include <cctype>
#include <climits>
#include <utility>

#include "platform/Bundle.h"

namespace {

// A 32-bit signed decimal as atoi reads it (blanks, a sign, digits up to
// the first other character), kept as the unsigned bit pattern. Saturates
// instead of overflowing.
std::uint32_t readHalf(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long long value = 0;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > static_cast<long long>(INT_MAX) + 1) break;
  }
  if (negative) value = -value;
  if (value > INT_MAX) value = INT_MAX;
  if (value < INT_MIN) value = INT_MIN;
  return static_cast<std::uint32_t>(static_cast<std::int32_t>(value));
}

}  // namespace

MiniServerWatcherMacAppDelegate::MiniServerWatcherMacAppDelegate(WatcherServices services,
                                                                 std::unique_ptr<WatcherConnection> connection)
    : m_services(services), m_connection(std::move(connection)) {}

void MiniServerWatcherMacAppDelegate::applicationDidFinishLaunching(const std::vector<std::string>& args) {
  processArgument(args);
  m_services.processManager.setTerminationHandler(
      [this](const platform::ProcessSerialNumber& ended) { processEnded(ended); });
  m_services.processManager.watchTermination(m_psn);
  m_registered = m_connection && m_connection->registerName(kWatcherServiceName, *this);
  // Without the name nobody can reach us; still the watched process is watched.
  if (m_registered) m_services.distributedNotifications.post(kWatcherReadyNotification);
}

void MiniServerWatcherMacAppDelegate::applicationWillTerminate() { m_connection.reset(); }

void MiniServerWatcherMacAppDelegate::processArgument(const std::vector<std::string>& args) {
  if (args.size() != 2) return;
  for (const std::string& arg : args) {
    std::size_t equals = arg.find('=');
    // Split at "=", the argument counts only as exactly two pieces.
    if (equals == std::string::npos || arg.find('=', equals + 1) != std::string::npos) continue;
    std::string name = arg.substr(0, equals);
    std::uint32_t value = readHalf(arg.substr(equals + 1));
    if (name == "highLongOfPSN") m_psn.highLongOfPSN = value;
    else if (name == "lowLongOfPSN") m_psn.lowLongOfPSN = value;
  }
}

void MiniServerWatcherMacAppDelegate::processEnded(const platform::ProcessSerialNumber& ended) {
  if (ended == m_psn && !(m_psn == platform::ProcessSerialNumber{})) terminated();
}

void MiniServerWatcherMacAppDelegate::terminated() {
  if (m_brokenFilePath && !m_brokenFilePath->empty() && bootTSL()) return;
  m_services.app.terminate();
}

bool MiniServerWatcherMacAppDelegate::bootTSL() {
  auto bundlePath = m_services.apps.findApplication(kMainApplicationIdentifier);
  if (!bundlePath) return false;
  auto bundle = platform::Bundle::open(*bundlePath);
  auto executable = bundle ? bundle->executablePath() : std::nullopt;
  if (!executable) return false;
  auto pid = m_services.processes.launch(*executable, {});
  if (!pid) return false;
  // A new instance that is gone before it could be named has ended already:
  // a serial number of its pid alone is reported ended at once.
  m_psn = m_services.processManager.serialNumberOf(*pid)
              .value_or(platform::ProcessSerialNumber{0, static_cast<std::uint32_t>(*pid)});
  m_services.processManager.watchTermination(m_psn);
  return true;
}

void MiniServerWatcherMacAppDelegate::metaAnalyzeFinished() { m_brokenFilePath.reset(); }

void MiniServerWatcherMacAppDelegate::metaAnalyzeStarted(const std::optional<std::string>& path) {
  if (path) m_brokenFilePath = *path;
}

std::optional<std::string> MiniServerWatcherMacAppDelegate::brokenFilePath() {
  return std::exchange(m_brokenFilePath, std::nullopt);
}
