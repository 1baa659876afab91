#pragma once

#include <string>

// What follows a successful version check: downloading the installer
// image and installing from it. The controller reaches it through this
// interface only.
class DownloadStage {
 public:
  virtual ~DownloadStage() = default;
  // Starts downloading `appDownloadURL`; the outcome arrives as notifications.
  virtual void downloadStart(const std::string& appDownloadURL) = 0;
  // Cancels the download under way, if any.
  virtual void cancelDownload() = 0;
};
