#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/RunLoop.h"
#include "platform/UrlLoader.h"

namespace platform {

class UrlDownload;

// What a failed download leaves for a later download of the same address
// into the same destination to go on from: the bytes received so far, in a
// file beside the destination, and what names the version they belong to
// (the first response's strong ETag, else its Last-Modified date) with its
// whole length. It owns the file and removes it when it goes, unless a
// download took the file over. Main thread only.
class UrlResumeData {
 public:
  UrlResumeData(std::string url, std::string destination, std::string path, int fd, std::uint64_t received,
                std::uint64_t totalLength, std::string validator);
  ~UrlResumeData();
  UrlResumeData(const UrlResumeData&) = delete;
  UrlResumeData& operator=(const UrlResumeData&) = delete;

  const std::string& url() const { return url_; }
  const std::string& destination() const { return destination_; }
  std::uint64_t received() const { return received_; }
  std::uint64_t totalLength() const { return totalLength_; }
  const std::string& validator() const { return validator_; }
  // Whether the file still holds exactly the bytes received: the same file
  // (not replaced under its name) of exactly that length.
  bool intact() const;
  // Hands the open file (descriptor and path) to the caller, who then owns it.
  std::pair<int, std::string> release();

 private:
  std::string url_;
  std::string destination_;
  std::string path_;
  int fd_ = -1;
  std::uint64_t received_ = 0;
  std::uint64_t totalLength_ = 0;
  std::string validator_;
};

// "Content-Range: bytes FIRST-LAST/TOTAL" with FIRST <= LAST < TOTAL;
// anything else (no total, "*", junk) is none.
struct ContentRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  std::uint64_t total = 0;
};
std::optional<ContentRange> parseContentRange(std::string_view value);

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
  // Instead of didReceiveResponse, when the server sends the rest of the
  // data held from an earlier download: the file already holds
  // `startingByte` bytes and the response brings the others.
  virtual void willResumeWithResponse(UrlDownload& download, const UrlResponse& response,
                                      std::uint64_t startingByte) = 0;
  // Asked once, at the first response: call setDestination() from here.
  virtual void decideDestinationWithSuggestedFilename(UrlDownload& download, const std::string& filename) = 0;
  virtual void didReceiveDataOfLength(UrlDownload& download, std::uint64_t length) = 0;
  virtual void downloadDidFinish(UrlDownload& download) = 0;
  virtual void didFailWithError(UrlDownload& download, int error) = 0;
};

// A transfer of a URL into a file. The data go to a temporary file beside
// the destination, which replaces the destination only when the transfer
// has finished, so a failed or cancelled download never leaves a partial
// file nor damages what was there. Without deletesFileUponFailure, the
// data of a failed transfer that the server marked resumable are kept as
// resume data (takeResumeData); all other partial data are removed. Main
// thread only; destroying it cancels.
//
// Given resume data, the download asks only for the missing bytes
// ("Range", guarded by "If-Range" with the validator) and appends them when
// the answer is exactly the rest of the same version: 206 with the
// expected "Content-Range", length and validator. Any other answer makes
// it start over from the first byte: a 200 is taken as the whole, anything
// else is asked for again without a range. So does a held file that is no
// longer intact or meant for another address or destination.
class UrlDownload {
 public:
  virtual ~UrlDownload() = default;
  virtual void setDestination(const std::string& path, bool allowOverwrite) = 0;
  virtual void setDeletesFileUponFailure(bool deletes) = 0;
  virtual void cancel() = 0;
  // After didFailWithError: what a later download may go on from, or null.
  virtual std::unique_ptr<UrlResumeData> takeResumeData() = 0;
};

// Null when the transfer cannot be created (a malformed address, say).
std::unique_ptr<UrlDownload> startDownload(UrlLoader& loader, RunLoop& loop, const UrlRequest& request,
                                           UrlDownloadDelegate& delegate,
                                           std::unique_ptr<UrlResumeData> resume = nullptr);

}  // namespace platform
