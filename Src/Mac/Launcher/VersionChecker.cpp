/*
 * Runs one version check. downloadAndParse starts the request, and the loader's callbacks collect
 * the body; a finished response with status 200 is then parsed and evaluated against the running
 * system release, the device protocol version and the installed version. Every path ends in end(),
 * which records the result code and posts the completion notification. m_ended makes later
 * callbacks do nothing, so the notification is posted once.
 */
#include "VersionChecker.h"

#include <cstdio>

#include "CXpdReader.h"
#include "LauncherConstants.h"
#include "LauncherError.h"
#include "LauncherRequest.h"

VersionChecker::VersionChecker(std::string verFileURL, const platform::Services& services)
    : services_(services), m_verFileURL(std::move(verFileURL)) {}

VersionChecker::~VersionChecker() = default;

void VersionChecker::downloadAndParse() {
  m_connection = services_.urlLoader.connect(launcherRequest(m_verFileURL, m_timeout), *this);
  if (!m_connection) {
    end(kLauncherVersionRequestFailed);
    return;
  }
  m_data.clear();
}

void VersionChecker::didReceiveResponse(platform::UrlConnection&, const platform::UrlResponse& response) {
  m_statusCode = static_cast<std::int32_t>(response.statusCode);
  // A new response restarts the body, so only the last response's data is parsed.
  m_data.clear();
}

void VersionChecker::didReceiveData(platform::UrlConnection&, std::span<const std::uint8_t> data) {
  if (m_ended) return;
  if (m_data.size() + data.size() > kMaxBodySize) {
    // A body this large is no version file; stop before it exhausts memory.
    m_connection->cancel();
    // Over the 4 MiB limit, a body with status 200 counts as an unusable file; with any other
    // status, it counts as the server failing.
    end(m_statusCode == 200 ? kLauncherVersionFileUnusable : kLauncherServerUnreachable);
    return;
  }
  m_data.insert(m_data.end(), data.begin(), data.end());
}

void VersionChecker::didFailWithError(platform::UrlConnection&, int error) {
  if (m_ended) return;
  // Only failing to connect or timing out counts as unreachable; every other error is a failed
  // request.
  bool unreachable = error == platform::urlerror::kCannotConnectToHost || error == platform::urlerror::kTimedOut;
  end(unreachable ? kLauncherServerUnreachable : kLauncherVersionRequestFailed);
}

void VersionChecker::connectionDidFinishLoading(platform::UrlConnection&) {
  if (m_ended) return;
  if (m_statusCode != 200) {
    end(kLauncherServerUnreachable);
    return;
  }
  evaluate();
}

void VersionChecker::evaluate() {
  // The result stays "unusable" when parsing fails or the system release is unknown.
  int result = kLauncherVersionFileUnusable;
  {
    CXpdReader reader;
    std::shared_ptr<XpdUpdaterInfo> entry;
    auto release = services_.system.systemRelease();
    if (reader.Parse(reinterpret_cast<const char*>(m_data.data()), m_data.size()) && release) {
      char osVersion[48];
      // For example, release 10.15 gives "10.15"; the patch level is left out.
      std::snprintf(osVersion, sizeof osVersion, "%ld.%ld", release->major, release->minor);
      // Absent values are passed as empty strings.
      std::string device = m_protocolVersionOfQuen.value_or("");
      auto installed = CXpdReader::ParseVersion(m_localTSLVersion.value_or(""));
      // A result of 1 means no entry for this system. A result of 0 means a newer version and then
      // falls through. Any other value is success without a new version, and it still takes the
      // entry's download address.
      switch (reader.Evaluate(osVersion, device, installed, entry)) {
        case 1:
          result = kLauncherNoEntryForSystem;
          break;
        case 0:
          m_hasNewVersion = true;
          [[fallthrough]];
        default: {
          std::string uri = CXpdReader::GetValue(*entry, "C2_URI");
          // An empty C2_URI leaves appDownloadURL as it was.
          if (!uri.empty()) m_appDownloadURL = uri;
          result = kLauncherSuccess;
          break;
        }
      }
    }
  }
  // The reader and the entry are destroyed before the observers run.
  end(result);
}

void VersionChecker::end(int error) {
  // These are set before notify, so observers read the final error().
  m_ended = true;
  m_error = error;
  notify();
}

void VersionChecker::notify() {
  services_.notifications.post(launcher::kNotificationVersionCheckCompleted, this);
}
