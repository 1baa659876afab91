/*
 * Walks a package folder through directory descriptors and reads its signature files, never
 * following a link and refusing special files and items that change while they are read.
 * walkPackageTree drives a Walker. walk lists each folder's names in byte order. visit then looks
 * at each name without following links, opens it relative to its folder's descriptor, checks the
 * open descriptor against that first look, and hands it to the TreeVisitor. Folders are recursed
 * into between enterDirectory and leaveDirectory. digestFile hashes an open file with an
 * exact-length check and can copy it at the same time, and readSignatureFiles reads the manifest
 * and its signature through readCapped.
 */
#include "PackageTree.h"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

namespace codesign {
namespace {

// Large blocks keep the digest, not the system calls, the cost of a
// gigabyte payload.
constexpr std::size_t kBlockBytes = 1u << 20;
// A signature is a few kilobytes.
constexpr std::size_t kMaxSignatureBytes = 4u * 1024u * 1024u;

// Builds the message from errno as it stands, so each caller calls it straight after the failing
// call; the path goes through encodeManifestPath so odd bytes print as %XX.
std::string failure(const std::string& what, const std::string& path) {
  return what + " " + encodeManifestPath(path) + ": " + std::strerror(errno);
}

std::vector<std::string> namesIn(int dirFd, const std::string& path) {
  // fdopendir takes over the descriptor it is given and closedir later closes it, so a
  // close-on-exec duplicate is handed over and dirFd stays open for the walk's openat and fstatat
  // calls.
  int copy = ::fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) throw TreeError(failure("cannot list", path));
  DIR* dir = ::fdopendir(copy);
  // On failure fdopendir does not take the descriptor, so it is closed by hand before throwing.
  if (dir == nullptr) {
    ::close(copy);
    throw TreeError(failure("cannot list", path));
  }
  struct Closer {
    void operator()(DIR* d) const { ::closedir(d); }
  };
  // Closes the stream, and with it the duplicate, on every exit. The listing is rewound first
  // because the duplicate shares its read position with dirFd, which may already have been read.
  std::unique_ptr<DIR, Closer> owner(dir);
  ::rewinddir(dir);
  std::vector<std::string> names;
  for (;;) {
    // readdir returns null both at the end and on an error; clearing errno first tells the two
    // apart.
    errno = 0;
    dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      if (errno != 0) throw TreeError(failure("cannot list", path));
      break;
    }
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (names.size() >= PackageManifest::kMaxEntries) throw TreeError("more than 100000 items in " + path);
    names.emplace_back(name);
  }
  // std::string compares chars as unsigned bytes, giving the promised byte order: "B" (0x42) sorts
  // before "a" (0x61).
  std::sort(names.begin(), names.end());
  return names;
}

class Walker {
 public:
  explicit Walker(TreeVisitor& visitor) : visitor_(visitor) {}

  void walk(int dirFd, const std::string& path, std::size_t depth) {
    for (const auto& name : namesIn(dirFd, path.empty() ? "." : path)) {
      std::string child = path.empty() ? name : path + "/" + name;
      // Only the path exactly equal to kSignatureFolder is skipped; a folder of that name at
      // another depth is walked like any other.
      if (child == kSignatureFolder) continue;
      if (++items_ > PackageManifest::kMaxEntries) throw TreeError("more than 100000 items");
      // Children of the package folder have depth 1, so a 65th level of folders fails in visit
      // against kMaxDepth.
      visit(dirFd, child, name, depth + 1);
    }
  }

 private:
  void visit(int dirFd, const std::string& path, const std::string& name, std::size_t depth) {
    if (depth > PackageManifest::kMaxDepth) throw TreeError(encodeManifestPath(path) + ": deeper than 64 folders");
    TreeItem item;
    item.path = path;
    item.name = name;
    if (::fstatat(dirFd, name.c_str(), &item.st, AT_SYMLINK_NOFOLLOW) != 0) {
      throw TreeError(failure("cannot examine", path));
    }
    if (S_ISLNK(item.st.st_mode)) {
      item.type = ManifestEntry::Type::Link;
      // readlinkat truncates silently, so the buffer is one byte over the cap: a result that fills
      // all kMaxPathBytes + 1 bytes shows a target that is too long.
      std::string target(PackageManifest::kMaxPathBytes + 1, '\0');
      ssize_t n = ::readlinkat(dirFd, name.c_str(), target.data(), target.size());
      if (n < 0) throw TreeError(failure("cannot read the link", path));
      if (static_cast<std::size_t>(n) > PackageManifest::kMaxPathBytes) {
        throw TreeError(encodeManifestPath(path) + ": a link target longer than 4096 bytes");
      }
      target.resize(static_cast<std::size_t>(n));
      item.target = std::move(target);
      visitor_.link(item);
      return;
    }
    if (!S_ISDIR(item.st.st_mode) && !S_ISREG(item.st.st_mode)) {
      throw TreeError(encodeManifestPath(path) + ": a special file (device, pipe or socket)");
    }
    // O_NONBLOCK: should the name turn into a pipe meanwhile, open must not
    // wait for a writer; O_NOFOLLOW: nor may it turn into a way out.
    int flags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK;
    if (S_ISDIR(item.st.st_mode)) flags |= O_DIRECTORY;
    UniqueFd fd(::openat(dirFd, name.c_str(), flags));
    if (fd.get() < 0) throw TreeError(failure("cannot open", path));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) throw TreeError(failure("cannot examine", path));
    // Device, inode and file type of the opened descriptor must match what fstatat saw by name; a
    // rename or swap between the two calls shows here as a difference.
    if (st.st_dev != item.st.st_dev || st.st_ino != item.st.st_ino || (st.st_mode & S_IFMT) != (item.st.st_mode & S_IFMT)) {
      throw TreeError(encodeManifestPath(path) + ": changed while it was read");
    }
    item.st = st;
    // item.fd only borrows the descriptor, which UniqueFd closes when visit returns, so visitors
    // must use it during their call.
    item.fd = fd.get();
    if (S_ISREG(st.st_mode)) {
      // Back to blocking reads for a regular file.
      ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
      item.type = ManifestEntry::Type::File;
      visitor_.file(item);
      return;
    }
    item.type = ManifestEntry::Type::Directory;
    visitor_.enterDirectory(item);
    walk(fd.get(), path, depth);
    visitor_.leaveDirectory(item);
  }

  TreeVisitor& visitor_;
  std::size_t items_ = 0;
};

std::string readCapped(int dirFd, const char* name, const std::string& label, std::size_t cap) {
  UniqueFd fd(::openat(dirFd, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK));
  if (fd.get() < 0) {
    if (errno == ENOENT) throw TreeError("the package has no " + label + " (it is not signed)");
    throw TreeError(failure("cannot open the", label));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) throw TreeError(failure("cannot examine the", label));
  if (!S_ISREG(st.st_mode)) throw TreeError("the package's " + label + " is not a regular file");
  if (static_cast<std::uint64_t>(st.st_size) > cap) throw TreeError("the package's " + label + " is too large");
  std::string bytes;
  // One byte more than fstat reported: filling the buffer means the file grew after fstat, e.g. a
  // 100-byte file that yields 101 bytes.
  bytes.resize(static_cast<std::size_t>(st.st_size) + 1);
  std::size_t have = 0;
  for (;;) {
    ssize_t n = ::read(fd.get(), bytes.data() + have, bytes.size() - have);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw TreeError(failure("cannot read the", label));
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
    if (have == bytes.size()) throw TreeError("the package's " + label + " grew while it was read");
  }
  bytes.resize(have);
  return bytes;
}

}  // namespace

void UniqueFd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

int openFolderAt(int dirFd, const std::string& name, const std::string& label) {
  int fd = ::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    if (errno == ENOENT) throw TreeError(label + " is missing");
    if (errno == ELOOP || errno == ENOTDIR) throw TreeError(label + " is not a folder");
    throw TreeError(failure("cannot open", label));
  }
  return fd;
}

void walkPackageTree(int rootFd, TreeVisitor& visitor) { Walker(visitor).walk(rootFd, "", 0); }

std::array<unsigned char, 32> digestFile(int fd, std::uint64_t size, int copyFd) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) throw TreeError("cannot start a digest");
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  std::unique_ptr<unsigned char[]> block(new unsigned char[kBlockBytes]);
  std::uint64_t done = 0;
  off_t offset = 0;
  for (;;) {
    // One byte more than is left: a file that grew shows it.
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kBlockBytes, size - done + 1));
    ssize_t n = ::pread(fd, block.get(), want, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw TreeError(std::string("cannot read: ") + std::strerror(errno));
    if (n == 0) break;
    done += static_cast<std::uint64_t>(n);
    offset += n;
    // Checked before digesting or copying, so no byte beyond the signed size reaches the copy.
    if (done > size) throw TreeError("holds more bytes than were signed");
    if (EVP_DigestUpdate(ctx.get(), block.get(), static_cast<std::size_t>(n)) != 1) throw TreeError("digest failed");
    for (ssize_t written = 0; copyFd >= 0 && written < n;) {
      ssize_t w = ::write(copyFd, block.get() + written, static_cast<std::size_t>(n - written));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) throw TreeError(std::string("cannot write the copy: ") + std::strerror(errno));
      written += w;
    }
  }
  if (done != size) throw TreeError("holds fewer bytes than were signed");
  std::array<unsigned char, 32> digest{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest.data(), &length) != 1 || length != digest.size()) {
    throw TreeError("digest failed");
  }
  return digest;
}

// kSignatureFolder is split at its first slash and each level is opened with openFolderAt, so
// neither Contents nor the signature folder may be a link.
SignatureFiles readSignatureFiles(int rootFd) {
  std::string folder = kSignatureFolder;
  auto slash = folder.find('/');
  UniqueFd contents(openFolderAt(rootFd, folder.substr(0, slash), "the package's Contents folder"));
  struct stat st {};
  // Only a missing signature folder gets the not-signed message; any other problem is left for
  // openFolderAt to report.
  if (::fstatat(contents.get(), folder.c_str() + slash + 1, &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) {
    throw TreeError("the package is not signed: it has no " + folder);
  }
  UniqueFd signature(openFolderAt(contents.get(), folder.substr(slash + 1), "the package's signature folder"));
  for (const auto& name : namesIn(signature.get(), folder)) {
    if (name != kManifestName && name != kManifestSignatureName) {
      throw TreeError("the signature folder holds an unsigned item: " + encodeManifestPath(name));
    }
  }
  SignatureFiles files;
  files.manifest = readCapped(signature.get(), kManifestName, "manifest", PackageManifest::kMaxBytes);
  files.signature = readCapped(signature.get(), kManifestSignatureName, "manifest signature", kMaxSignatureBytes);
  return files;
}

}  // namespace codesign
