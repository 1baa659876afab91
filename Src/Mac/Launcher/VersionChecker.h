#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Services.h"

// Fetches the version description file, has it evaluated for this system,
// the device and the installed application, and announces the outcome by
// posting NOTIFICATION_VERSION_CHECK_COMPLETED exactly once. One check per
// object; main thread only; the services must outlive it.
class VersionChecker final : public platform::UrlConnectionDelegate {
 public:
  // Bodies above this size cannot be a version file; reading stops there.
  static constexpr std::size_t kMaxBodySize = 4u << 20;

  VersionChecker(std::string verFileURL, const platform::Services& services);
  ~VersionChecker() override;

  void setProtocolVersionOfQuen(std::optional<std::string> v) { m_protocolVersionOfQuen = std::move(v); }
  const std::optional<std::string>& protocolVersionOfQuen() const { return m_protocolVersionOfQuen; }
  void setLocalTSLVersion(std::optional<std::string> v) { m_localTSLVersion = std::move(v); }
  const std::optional<std::string>& localTSLVersion() const { return m_localTSLVersion; }
  // The idle time-out of the request (30 seconds unless configured).
  void setTimeout(std::chrono::milliseconds timeout) { m_timeout = timeout; }

  void downloadAndParse();
  int error() const { return m_error; }
  bool hasNewVersion() const { return m_hasNewVersion; }
  const std::optional<std::string>& appDownloadURL() const { return m_appDownloadURL; }
  void notify();

  void didReceiveResponse(platform::UrlConnection& connection, const platform::UrlResponse& response) override;
  void didReceiveData(platform::UrlConnection& connection, std::span<const std::uint8_t> data) override;
  void didFailWithError(platform::UrlConnection& connection, int error) override;
  void connectionDidFinishLoading(platform::UrlConnection& connection) override;

 private:
  void end(int error);
  void evaluate();

  const platform::Services& services_;
  std::unique_ptr<platform::UrlConnection> m_connection;
  std::vector<std::uint8_t> m_data;
  std::string m_verFileURL;
  std::optional<std::string> m_protocolVersionOfQuen;
  std::optional<std::string> m_localTSLVersion;
  std::optional<std::string> m_appDownloadURL;
  std::int32_t m_statusCode = 0;
  std::int32_t m_error = 1;
  bool m_hasNewVersion = false;
  bool m_ended = false;
  std::chrono::milliseconds m_timeout{30000};
};
