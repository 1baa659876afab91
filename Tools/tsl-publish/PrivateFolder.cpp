/*
 * Supplies a self-removing private folder and two file helpers that throw PublishError carrying
 * the errno text. Both helpers hold their descriptor in a small owner that closes it on every
 * exit, throws included, so no path leaks a descriptor.
 */
#include "PrivateFolder.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "PublishError.h"

namespace publish {
namespace {

std::string errnoText(const std::string& what) { return what + ": " + std::strerror(errno); }

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

PrivateFolder::PrivateFolder(const std::string& prefix) {
  const char* tmp = std::getenv("TMPDIR");
  // An unset or empty TMPDIR falls back to /tmp.
  std::string base = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
  std::string pattern = base + "/" + prefix + ".XXXXXX";
  // The message names the base folder, since a failed mkdtemp leaves the pattern meaningless.
  if (::mkdtemp(pattern.data()) == nullptr) throw PublishError(errnoText(base));
  path_ = pattern;
}

PrivateFolder::~PrivateFolder() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string readFileCapped(const std::string& path, std::size_t limit) {
  // O_NONBLOCK keeps the open from waiting on a FIFO, which the regular-file check below then
  // refuses.
  Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) throw PublishError(errnoText(path));
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) throw PublishError(errnoText(path));
  if (!S_ISREG(st.st_mode)) throw PublishError(path + ": not a regular file");
  std::string bytes;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    // An interrupted read is simply retried.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw PublishError(errnoText(path));
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
    // The size is checked after each chunk, so at most one buffer beyond the limit is read: with
    // limit 10, a 20-byte file fails after its first read.
    if (bytes.size() > limit) throw PublishError(path + ": larger than " + std::to_string(limit) + " bytes");
  }
  return bytes;
}

void writeFile(const std::string& path, std::string_view content) {
  // O_NOFOLLOW refuses to write through a symbolic link at path; an existing regular file is
  // truncated.
  Descriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644));
  if (fd.get() < 0) throw PublishError(errnoText(path));
  for (std::size_t done = 0; done < content.size();) {
    ssize_t n = ::write(fd.get(), content.data() + done, content.size() - done);
    // An interrupted write is retried; a partial write continues from the offset it reached.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw PublishError(errnoText(path));
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace publish
