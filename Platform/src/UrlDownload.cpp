#include "platform/UrlDownload.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <tuple>

namespace platform {
namespace {

// Longer validators are not sent back: a hostile server could make every
// later request carry whatever it liked.
constexpr std::size_t kMaxValidator = 256;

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

bool printable(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
  }
  return true;
}

// The validator an "If-Range" may carry: a strong ETag, else the date.
std::string validatorOf(const UrlResponse& response) {
  for (const char* name : {"ETag", "Last-Modified"}) {
    auto value = response.header(name);
    if (!value) continue;
    if (value->empty() || value->size() > kMaxValidator || !printable(*value)) return {};
    // A weak ETag may not be used in "If-Range", and no date may be used
    // once an ETag (even a weak one) was given.
    if (std::string_view(name) == "ETag" && !value->starts_with('"')) return {};
    return *value;
  }
  return {};
}

bool isRedirect(const UrlResponse& response) {
  long s = response.statusCode;
  return (s == 301 || s == 302 || s == 303 || s == 307 || s == 308) && response.header("Location");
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

  bool start(UrlLoader& loader, const UrlRequest& request, std::unique_ptr<UrlResumeData> resume) {
    loader_ = &loader;
    request_ = request;
    UrlRequest first = request;
    if (resume && resume->url() == request.url && resume->intact()) {
      resume_ = std::move(resume);
      first.headers.emplace_back("Range", "bytes=" + std::to_string(resume_->received()) + "-");
      first.headers.emplace_back("If-Range", resume_->validator());
      rangeAsked_ = true;
    }
    std::weak_ptr<bool> alive = alive_;
    // Posted before the transfer exists, so it comes before any response.
    loop_.post([this, alive] {
      if (auto a = alive.lock(); a && *a && !ended_) delegate_.downloadDidBegin(*this);
    });
    connection_ = loader.connect(first, *this);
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

  std::unique_ptr<UrlResumeData> takeResumeData() override { return std::move(leftover_); }

  void didReceiveResponse(UrlConnection&, const UrlResponse& response) override {
    if (ended_) return;
    resumable_ = false;
    if (!decided_) {
      decided_ = true;
      std::weak_ptr<bool> alive = alive_;
      delegate_.decideDestinationWithSuggestedFilename(*this, suggestedFilename(response.url));
      if (alive.expired() || ended_) return;
      if (resume_ && resume_->destination() == destination_ && (allowOverwrite_ || !exists(destination_))) {
        std::tie(fd_, partial_) = resume_->release();
      } else {
        resume_.reset();  // meant for another file: a 206 now is no use
        if (!openPartial()) return fail(urlerror::kCannotCreateFile);
      }
    }
    if (rangeAsked_) {
      // Followed by the loader; the held bytes wait for the data's answer.
      if (isRedirect(response)) return delegate_.didReceiveResponse(*this, response);
      rangeAsked_ = false;
      if (response.statusCode == 206 && resume_ && continues(response)) {
        std::uint64_t held = resume_->received();
        total_ = resume_->totalLength();
        validator_ = resume_->validator();
        written_ = held;
        resumable_ = true;
        resume_.reset();
        return delegate_.willResumeWithResponse(*this, response, held);
      }
      resume_.reset();
      if (response.statusCode != 200) return startOver();
    } else if (response.statusCode == 206) {
      // Part of something, though no part was asked for: never a whole file.
      return fail(urlerror::kBadServerResponse);
    }
    if (!truncateFile()) return fail(urlerror::kCannotWriteToFile);
    validator_ = validatorOf(response);
    total_ = response.expectedContentLength > 0 ? static_cast<std::uint64_t>(response.expectedContentLength) : 0;
    resumable_ = response.statusCode == 200 && !validator_.empty() && total_ > 0;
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
      written_ += static_cast<std::uint64_t>(n);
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
  static bool exists(const std::string& path) {
    struct stat st{};
    return lstat(path.c_str(), &st) == 0;
  }

  bool openPartial() {
    if (destination_.empty()) return false;
    if (!allowOverwrite_ && exists(destination_)) return false;
    partial_ = destination_ + ".partial.XXXXXX";
    fd_ = mkostemp(partial_.data(), O_CLOEXEC);
    if (fd_ < 0) {
      partial_.clear();
      return false;
    }
    fchmod(fd_, 0644);
    return true;
  }

  bool truncateFile() {
    written_ = 0;
    struct stat st{};
    if (fd_ < 0 || fstat(fd_, &st) != 0) return false;
    // NOTE: an empty file is left alone: on ext4 a truncation to zero makes
    // the close wait for the data to be written out, which slows every
    // fresh download by a fifth.
    return (st.st_size == 0 || ftruncate(fd_, 0) == 0) && lseek(fd_, 0, SEEK_SET) == 0;
  }

  // Exactly the rest of the version held: anything else joined to the held
  // bytes would make a file that never existed on the server.
  bool continues(const UrlResponse& response) const {
    auto range = response.header("Content-Range");
    auto parsed = range ? parseContentRange(*range) : std::nullopt;
    std::uint64_t held = resume_->received();
    std::uint64_t total = resume_->totalLength();
    if (!parsed || parsed->first != held || parsed->last + 1 != total || parsed->total != total) return false;
    if (response.expectedContentLength < 0 ||
        static_cast<std::uint64_t>(response.expectedContentLength) != total - held) {
      return false;
    }
    const std::string& validator = resume_->validator();
    auto sent = response.header(validator.starts_with('"') ? "ETag" : "Last-Modified");
    // An ETag must come back unchanged; a date may be left out.
    if (validator.starts_with('"')) return sent == validator;
    return !sent || *sent == validator;
  }

  // The held bytes are given up and everything is asked for again, without
  // a range, once: the repeated request carries no range to be refused.
  void startOver() {
    resume_.reset();
    rangeAsked_ = false;
    connection_.reset();
    if (!partial_.empty() && !truncateFile()) return fail(urlerror::kCannotWriteToFile);
    std::weak_ptr<bool> alive = alive_;
    // Not from inside the loader's callback, which may not start transfers.
    loop_.post([this, alive] {
      if (auto a = alive.lock(); !a || !*a || ended_) return;
      connection_ = loader_->connect(request_, *this);
      if (!connection_) fail(urlerror::kUnknown);
    });
  }

  void discardPartial() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!partial_.empty()) ::unlink(partial_.c_str());
    partial_.clear();
  }

  void fail(int error) {
    ended_ = true;
    connection_.reset();
    if (!deletesOnFailure_ && rangeAsked_ && resume_) {
      // Failed before the rest began to arrive: the held bytes stay usable.
      if (fd_ >= 0) {
        leftover_ = std::make_unique<UrlResumeData>(resume_->url(), resume_->destination(), partial_, fd_,
                                                    resume_->received(), resume_->totalLength(),
                                                    resume_->validator());
        fd_ = -1;
        partial_.clear();
      } else {
        leftover_ = std::move(resume_);
      }
    } else if (!deletesOnFailure_ && resumable_ && fd_ >= 0 && written_ > 0 && written_ < total_) {
      leftover_ = std::make_unique<UrlResumeData>(request_.url, destination_, partial_, fd_, written_, total_,
                                                  validator_);
      fd_ = -1;
      partial_.clear();
    } else {
      discardPartial();
    }
    resume_.reset();
    delegate_.didFailWithError(*this, error);
  }

  RunLoop& loop_;
  UrlDownloadDelegate& delegate_;
  std::shared_ptr<bool> alive_;
  UrlLoader* loader_ = nullptr;
  UrlRequest request_;
  std::unique_ptr<UrlConnection> connection_;
  std::unique_ptr<UrlResumeData> resume_;    // what this download was asked to go on from
  std::unique_ptr<UrlResumeData> leftover_;  // what it leaves after a failure
  std::string destination_;
  std::string partial_;
  int fd_ = -1;
  std::uint64_t written_ = 0;  // bytes in the partial file
  std::uint64_t total_ = 0;    // the whole length of the version being received
  std::string validator_;
  bool rangeAsked_ = false;  // the request under way asks for the rest only
  bool resumable_ = false;   // the data being received may be gone on from
  bool allowOverwrite_ = false;
  bool deletesOnFailure_ = false;
  bool decided_ = false;
  bool ended_ = false;
};

}  // namespace

UrlResumeData::UrlResumeData(std::string url, std::string destination, std::string path, int fd,
                             std::uint64_t received, std::uint64_t totalLength, std::string validator)
    : url_(std::move(url)),
      destination_(std::move(destination)),
      path_(std::move(path)),
      fd_(fd),
      received_(received),
      totalLength_(totalLength),
      validator_(std::move(validator)) {}

UrlResumeData::~UrlResumeData() {
  if (fd_ >= 0) ::close(fd_);
  if (!path_.empty()) ::unlink(path_.c_str());
}

bool UrlResumeData::intact() const {
  struct stat open{};
  struct stat named{};
  return fd_ >= 0 && ::fstat(fd_, &open) == 0 && ::lstat(path_.c_str(), &named) == 0 &&
         open.st_dev == named.st_dev && open.st_ino == named.st_ino && S_ISREG(open.st_mode) &&
         static_cast<std::uint64_t>(open.st_size) == received_ && received_ > 0 && received_ < totalLength_ &&
         ::lseek(fd_, 0, SEEK_END) == static_cast<off_t>(received_);
}

std::pair<int, std::string> UrlResumeData::release() {
  std::pair<int, std::string> file{fd_, std::move(path_)};
  fd_ = -1;
  path_.clear();
  return file;
}

std::optional<ContentRange> parseContentRange(std::string_view value) {
  auto number = [](std::string_view s) -> std::optional<std::uint64_t> {
    std::uint64_t n = 0;
    if (s.empty() || s.front() < '0' || s.front() > '9') return std::nullopt;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return n;
  };
  constexpr std::string_view kUnit = "bytes ";
  if (!value.starts_with(kUnit)) return std::nullopt;
  value.remove_prefix(kUnit.size());
  auto dash = value.find('-');
  auto slash = value.find('/');
  if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) return std::nullopt;
  auto first = number(value.substr(0, dash));
  auto last = number(value.substr(dash + 1, slash - dash - 1));
  auto total = number(value.substr(slash + 1));
  if (!first || !last || !total || *first > *last || *last >= *total) return std::nullopt;
  return ContentRange{*first, *last, *total};
}

std::unique_ptr<UrlDownload> startDownload(UrlLoader& loader, RunLoop& loop, const UrlRequest& request,
                                           UrlDownloadDelegate& delegate, std::unique_ptr<UrlResumeData> resume) {
  auto download = std::make_unique<FileDownload>(loop, delegate);
  if (!download->start(loader, request, std::move(resume))) return nullptr;
  return download;
}

}  // namespace platform
