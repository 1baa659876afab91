#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/Services.h"
#include "platform/UrlDownload.h"

// Transfers the installer image to a file and announces its start, each
// received block and its end (exactly once: success, failure or cancel) as
// notifications. One transfer per object; main thread only; the services
// must outlive it. A failed transfer may leave resume data, which a later
// downloader of the same address and file is given to fetch only the rest;
// progress then counts the bytes held as received.
class Downloader final : public platform::UrlDownloadDelegate {
 public:
  Downloader(std::string appURL, std::string downloadPath, const platform::Services& services);
  ~Downloader() override;

  void start();
  void cancel();
  float progress() const { return m_progress; }
  int error() const { return m_error; }
  const std::string& downloadPath() const { return m_downloadPath; }
  void notify(const char* name);
  void setTimeout(std::chrono::milliseconds timeout) { m_timeout = timeout; }
  // Before start(): the data an earlier, failed transfer left.
  void setResumeData(std::unique_ptr<platform::UrlResumeData> resume) { m_resumeData = std::move(resume); }
  // After a failure: what a retry may go on from, or null.
  std::unique_ptr<platform::UrlResumeData> takeResumeData();

  void downloadDidBegin(platform::UrlDownload& download) override;
  void didReceiveResponse(platform::UrlDownload& download, const platform::UrlResponse& response) override;
  void willResumeWithResponse(platform::UrlDownload& download, const platform::UrlResponse& response,
                              std::uint64_t startingByte) override;
  void decideDestinationWithSuggestedFilename(platform::UrlDownload& download, const std::string& filename) override;
  void didReceiveDataOfLength(platform::UrlDownload& download, std::uint64_t length) override;
  void downloadDidFinish(platform::UrlDownload& download) override;
  void didFailWithError(platform::UrlDownload& download, int error) override;

 private:
  void end(int error);
  void updateProgress();

  const platform::Services& services_;
  std::unique_ptr<platform::UrlDownload> m_download;
  std::optional<platform::UrlResponse> m_response;
  std::unique_ptr<platform::UrlResumeData> m_resumeData;
  std::string m_appURL;
  std::string m_downloadPath;
  std::uint32_t m_totalBytes = 0;
  std::uint32_t m_downloadBytes = 0;
  std::int64_t m_expectedLength = -1;  // of the whole file, held bytes included
  float m_progress = 0;
  std::int32_t m_error = 0;
  bool m_ended = false;
  std::chrono::milliseconds m_timeout{30000};
};
