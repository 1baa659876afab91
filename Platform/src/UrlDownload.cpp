#include "platform/UrlDownload.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform {
namespace {

std::string suggestedFilename(const std::string& url) {
  std::string path = url.substr(0, url.find_first_of("?#"));
  auto scheme = path.find("://");
  if (scheme != std::string::npos) {
    auto slash = path.find('/', scheme + 3);
    path = slash == std::string::npos ? std::string() : path.substr(slash);
  }
  auto last = path.rfind('/');
  return last == std::string::npos ? path : path.substr(last + 1);
}

class FileDownload final : public UrlDownload, public UrlConnectionDelegate {
 public:
  FileDownload(RunLoop& loop, UrlDownloadDelegate& delegate)
      : loop_(loop), delegate_(delegate), alive_(std::make_shared<bool>(true)) {}

  ~FileDownload() override {
    *alive_ = false;
    connection_.reset();
    discardPartial();
  }

  bool start(UrlLoader& loader, const UrlRequest& request) {
    std::weak_ptr<bool> alive = alive_;
    // Posted before the transfer exists, so it comes before any response.
    loop_.post([this, alive] {
      if (auto a = alive.lock(); a && *a && !ended_) delegate_.downloadDidBegin(*this);
    });
    connection_ = loader.connect(request, *this);
    if (!connection_) {
      ended_ = true;
      return false;
    }
    return true;
  }

  void setDestination(const std::string& path, bool allowOverwrite) override {
    destination_ = path;
    allowOverwrite_ = allowOverwrite;
  }
  void setDeletesFileUponFailure(bool deletes) override { deletesOnFailure_ = deletes; }

  void cancel() override {
    if (ended_) return;
    ended_ = true;
    connection_.reset();
    discardPartial();
  }

  void didReceiveResponse(UrlConnection&, const UrlResponse& response) override {
    if (ended_) return;
    if (!decided_) {
      decided_ = true;
      std::weak_ptr<bool> alive = alive_;
      delegate_.decideDestinationWithSuggestedFilename(*this, suggestedFilename(response.url));
      if (alive.expired() || ended_) return;
      if (!openPartial()) return fail(urlerror::kCannotCreateFile);
    } else if (fd_ >= 0 && (ftruncate(fd_, 0) != 0 || lseek(fd_, 0, SEEK_SET) != 0)) {
      return fail(urlerror::kCannotWriteToFile);
    }
    delegate_.didReceiveResponse(*this, response);
  }

  void didReceiveData(UrlConnection&, std::span<const std::uint8_t> data) override {
    if (ended_) return;
    if (fd_ < 0) return fail(urlerror::kCannotWriteToFile);
    const std::uint8_t* p = data.data();
    std::size_t left = data.size();
    while (left > 0) {
      ssize_t n = ::write(fd_, p, left);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return fail(urlerror::kCannotWriteToFile);
      p += n;
      left -= static_cast<std::size_t>(n);
    }
    delegate_.didReceiveDataOfLength(*this, data.size());
  }

  void connectionDidFinishLoading(UrlConnection&) override {
    if (ended_) return;
    if (fd_ < 0 || ::close(fd_) != 0) {
      fd_ = -1;
      return fail(urlerror::kCannotWriteToFile);
    }
    fd_ = -1;
    if (std::rename(partial_.c_str(), destination_.c_str()) != 0) return fail(urlerror::kCannotWriteToFile);
    partial_.clear();
    ended_ = true;
    delegate_.downloadDidFinish(*this);
  }

  void didFailWithError(UrlConnection&, int error) override {
    if (!ended_) fail(error);
  }

 private:
  bool openPartial() {
    if (destination_.empty()) return false;
    struct stat st{};
    if (!allowOverwrite_ && lstat(destination_.c_str(), &st) == 0) return false;
    partial_ = destination_ + ".partial.XXXXXX";
    fd_ = mkostemp(partial_.data(), O_CLOEXEC);
    if (fd_ < 0) {
      partial_.clear();
      return false;
    }
    fchmod(fd_, 0644);
    return true;
  }

  void discardPartial() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    // Without deletesFileUponFailure the partial data are kept for the caller.
    if (!partial_.empty() && deletesOnFailure_) ::unlink(partial_.c_str());
    partial_.clear();
  }

  void fail(int error) {
    ended_ = true;
    connection_.reset();
    discardPartial();
    delegate_.didFailWithError(*this, error);
  }

  RunLoop& loop_;
  UrlDownloadDelegate& delegate_;
  std::shared_ptr<bool> alive_;
  std::unique_ptr<UrlConnection> connection_;
  std::string destination_;
  std::string partial_;
  int fd_ = -1;
  bool allowOverwrite_ = false;
  bool deletesOnFailure_ = false;
  bool decided_ = false;
  bool ended_ = false;
};

}  // namespace

std::unique_ptr<UrlDownload> startDownload(UrlLoader& loader, RunLoop& loop, const UrlRequest& request,
                                           UrlDownloadDelegate& delegate) {
  auto download = std::make_unique<FileDownload>(loop, delegate);
  if (!download->start(loader, request)) return nullptr;
  return download;
}

}  // namespace platform
