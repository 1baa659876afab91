/*
 * Drives one installer-image transfer as the platform download's delegate. start() passes on any
 * resume data, the callbacks keep byte counts and progress, and every outcome goes through end(),
 * which records the code and posts the finished notification. After a failure, takeResumeData()
 * lets a new downloader continue.
 */
#include "Downloader.h"

#include <cstdio>

#include "LauncherConstants.h"
#include "LauncherError.h"
#include "LauncherRequest.h"

Downloader::Downloader(std::string appURL, std::string downloadPath, const platform::Services& services)
    : services_(services), m_appURL(std::move(appURL)), m_downloadPath(std::move(downloadPath)) {}

Downloader::~Downloader() = default;

void Downloader::start() {
  m_download = platform::startDownload(services_.urlLoader, services_.runLoop, launcherRequest(m_appURL, m_timeout),
                                       *this, std::move(m_resumeData));
  // A download that could not be begun is reported through the same finished notification.
  if (!m_download) end(kLauncherDownloadFailed);
}

void Downloader::cancel() {
  // Once ended, the end has been announced; a late cancel changes nothing.
  if (m_ended) return;
  if (m_download) m_download->cancel();
  end(kLauncherCancelled);
}

void Downloader::decideDestinationWithSuggestedFilename(platform::UrlDownload& download, const std::string&) {
  download.setDestination(m_downloadPath, true);
  // Kept only as resume data, which removes the partial file when dropped.
  download.setDeletesFileUponFailure(false);
}

std::unique_ptr<platform::UrlResumeData> Downloader::takeResumeData() {
  // Only a failed transfer yields resume data: none comes from a cancel, a success or a transfer
  // that never began.
  if (!m_ended || m_error == kLauncherCancelled || m_error == kLauncherSuccess || !m_download) return nullptr;
  return m_download->takeResumeData();
}

void Downloader::downloadDidBegin(platform::UrlDownload&) { notify(launcher::kNotificationDownloadStarted); }

void Downloader::didReceiveResponse(platform::UrlDownload&, const platform::UrlResponse& response) {
  m_response = response;
  m_totalBytes = static_cast<std::uint32_t>(response.expectedContentLength);
  m_downloadBytes = 0;
  m_expectedLength = response.expectedContentLength;
}

void Downloader::willResumeWithResponse(platform::UrlDownload&, const platform::UrlResponse& response,
                                        std::uint64_t startingByte) {
  // The held bytes count as received, so the length check at the end and
  // the progress cover the whole file.
  m_response = response;
  // For example, 400 bytes held plus 600 announced give 1000 expected, with 400 already counted.
  m_expectedLength = response.expectedContentLength + static_cast<std::int64_t>(startingByte);
  m_totalBytes = static_cast<std::uint32_t>(m_expectedLength);
  m_downloadBytes = static_cast<std::uint32_t>(startingByte);
  updateProgress();
}

void Downloader::didReceiveDataOfLength(platform::UrlDownload&, std::uint64_t length) {
  m_downloadBytes += static_cast<std::uint32_t>(length);
  updateProgress();
}

void Downloader::updateProgress() {
  // A length not above zero, such as the initial -1, posts no progress and avoids dividing by it.
  if (m_expectedLength > 0) {
    // For example, 250 of 1000 bytes gives 25.
    m_progress = static_cast<float>(m_downloadBytes) / static_cast<float>(m_expectedLength) * 100.0f;
    notify(launcher::kNotificationDownloadProgress);
  }
}

void Downloader::downloadDidFinish(platform::UrlDownload&) {
  if (m_totalBytes != m_downloadBytes) {
    // Not what the server announced: keep no file that looks like a download.
    std::remove(m_downloadPath.c_str());
    end(kLauncherDownloadFailed);
    return;
  }
  end(kLauncherSuccess);
}

void Downloader::didFailWithError(platform::UrlDownload&, int error) {
  // Only these two codes become the unreachable error, for which the controller shows its
  // connect-to-server message.
  bool unreachable = error == platform::urlerror::kCannotConnectToHost || error == platform::urlerror::kTimedOut;
  end(unreachable ? kLauncherDownloadServerUnreachable : kLauncherDownloadFailed);
}

// m_download is kept, so takeResumeData() can still ask it afterwards.
void Downloader::end(int error) {
  m_ended = true;
  m_error = error;
  notify(launcher::kNotificationDownloadFinished);
}

// Observers compare this object to ignore a replaced downloader.
void Downloader::notify(const char* name) { services_.notifications.post(name, this); }
