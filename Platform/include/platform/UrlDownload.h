#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/RunLoop.h"
#include "platform/UrlLoader.h"

namespace platform {

class UrlDownload;

// Callbacks of a transfer into a file, on the run loop, never from inside
// startDownload(). A download ends with downloadDidFinish or
// didFailWithError, or silently when cancelled. The delegate may destroy
// the download from inside any callback.
class UrlDownloadDelegate {
 public:
  virtual ~UrlDownloadDelegate() = default;
  virtual void downloadDidBegin(UrlDownload& download) = 0;
  // Once per response (redirects included); the file restarts with each.
  virtual void didReceiveResponse(UrlDownload& download, const UrlResponse& response) = 0;
  // Asked once, at the first response: call setDestination() from here.
  virtual void decideDestinationWithSuggestedFilename(UrlDownload& download, const std::string& filename) = 0;
  virtual void didReceiveDataOfLength(UrlDownload& download, std::uint64_t length) = 0;
  virtual void downloadDidFinish(UrlDownload& download) = 0;
  virtual void didFailWithError(UrlDownload& download, int error) = 0;
};

// A transfer of a URL into a file. The data go to a temporary file beside
// the destination, which replaces the destination only when the transfer
// has finished, so a failed or cancelled download never leaves a partial
// file (with deletesFileUponFailure) nor damages what was there. Main
// thread only; destroying it cancels.
class UrlDownload {
 public:
  virtual ~UrlDownload() = default;
  virtual void setDestination(const std::string& path, bool allowOverwrite) = 0;
  virtual void setDeletesFileUponFailure(bool deletes) = 0;
  virtual void cancel() = 0;
};

// Null when the transfer cannot be created (a malformed address, say).
std::unique_ptr<UrlDownload> startDownload(UrlLoader& loader, RunLoop& loop, const UrlRequest& request,
                                           UrlDownloadDelegate& delegate);

}  // namespace platform
