#include "DiskImage.h"

#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "TreeArchive.h"
#include "platform/ArchivePath.h"

namespace hdiutil {
namespace {

constexpr size_t kBlock = 64 * 1024;

std::string errnoText(const std::string& what, int error = errno) { return what + ": " + std::strerror(error); }

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  // Closes now, for the error close may report.
  bool close() { return ::close(std::exchange(fd_, -1)) == 0; }

 private:
  int fd_;
};

struct ReadFree {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteFree {
  void operator()(archive* a) const { archive_write_free(a); }
};
using ReadArchive = std::unique_ptr<archive, ReadFree>;
using WriteArchive = std::unique_ptr<archive, WriteFree>;

std::string archiveError(archive* a) {
  const char* text = archive_error_string(a);
  return text != nullptr ? text : "unknown error";
}

std::optional<std::string> realPath(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return std::nullopt;
  std::string result(resolved);
  ::free(resolved);
  return result;
}

bool isInside(const std::string& path, const std::string& folder) {
  std::string prefix = folder == "/" ? "/" : folder + "/";
  return path.size() > prefix.size() && path.starts_with(prefix);
}

// Names in the open directory, without "." and "..".
std::optional<std::vector<std::string>> listDirectory(int dirFd) {
  int copy = ::fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return std::nullopt;
  DIR* dir = ::fdopendir(copy);
  if (dir == nullptr) {
    ::close(copy);
    return std::nullopt;
  }
  ::rewinddir(dir);
  std::vector<std::string> names;
  errno = 0;
  while (dirent* d = ::readdir(dir)) {
    std::string_view name(d->d_name);
    if (name != "." && name != "..") names.emplace_back(name);
  }
  int error = errno;
  ::closedir(dir);
  if (error != 0) return std::nullopt;
  return names;
}

// Removes everything below the open directory, deepest first.
// Symbolic links are never followed and other file systems never entered,
// so nothing outside the tree can be touched. Folders get owner rights for
// the walk, as an image may carry folders its owner cannot list.
Outcome removeTree(int dirFd, dev_t device, const std::string& where) {
  auto names = listDirectory(dirFd);
  if (!names) return Outcome::failure(errnoText(where));
  for (const auto& name : *names) {
    std::string path = where + "/" + name;
    struct stat st{};
    if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return Outcome::failure(errnoText(path));
    if (S_ISDIR(st.st_mode)) {
      if (st.st_dev != device) return Outcome::failure(path + ": another file system is mounted here");
      if (::fchmodat(dirFd, name.c_str(), (st.st_mode & 07777) | S_IRWXU, AT_SYMLINK_NOFOLLOW) != 0) {
        return Outcome::failure(errnoText(path));
      }
      Fd sub(::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!sub) return Outcome::failure(errnoText(path));
      auto inner = removeTree(sub.get(), device, path);
      if (!inner.ok) return inner;
      if (::unlinkat(dirFd, name.c_str(), AT_REMOVEDIR) != 0) return Outcome::failure(errnoText(path));
    } else if (::unlinkat(dirFd, name.c_str(), 0) != 0) {
      return Outcome::failure(errnoText(path));
    }
  }
  return Outcome::success();
}

// Holds back the signals that ask us to stop, so an attach that is told
// to stop can take back what it extracted first; the signal takes effect
// when the guard goes.
class StopSignals {
 public:
  StopSignals() {
    ::sigemptyset(&set_);
    for (int sig : kSignals) ::sigaddset(&set_, sig);
    ::sigprocmask(SIG_BLOCK, &set_, &previous_);
  }
  ~StopSignals() { ::sigprocmask(SIG_SETMASK, &previous_, nullptr); }
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // Asked for every block written, so one system call when none arrived.
  bool arrived() const {
    sigset_t pending;
    if (::sigpending(&pending) != 0) return false;
    for (int sig : kSignals) {
      if (::sigismember(&pending, sig) != 1) continue;
      struct sigaction action{};
      ::sigaction(sig, nullptr, &action);
      if (action.sa_handler != SIG_IGN) return true;
    }
    return false;
  }

 private:
  static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
  sigset_t set_{};
  sigset_t previous_{};
};

constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

std::uint64_t saturatingAdd(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

std::uint64_t saturatingMultiply(std::uint64_t a, std::uint64_t b) {
  return b != 0 && a > std::numeric_limits<std::uint64_t>::max() / b ? std::numeric_limits<std::uint64_t>::max()
                                                                     : a * b;
}

std::optional<std::uint64_t> parseCount(std::string_view text) {
  std::uint64_t value = 0;
  const char* end = text.data() + text.size();
  auto [stop, error] = std::from_chars(text.data(), end, value);
  if (text.empty() || error != std::errc() || stop != end) return std::nullopt;
  return value;
}

// Long paths shortened for messages.
std::string shortened(const std::string& path) { return path.size() <= 200 ? path : path.substr(0, 200) + "..."; }

// Access and modification times of an entry, as futimens takes them.
struct Times {
  struct timespec at[2];
};

Times entryTimes(archive_entry* entry) {
  Times times{{{0, UTIME_OMIT}, {0, UTIME_OMIT}}};
  if (archive_entry_atime_is_set(entry)) times.at[0] = {archive_entry_atime(entry), archive_entry_atime_nsec(entry)};
  if (archive_entry_mtime_is_set(entry)) times.at[1] = {archive_entry_mtime(entry), archive_entry_mtime_nsec(entry)};
  return times;
}

// What an attach may still write: file data against the expansion limit,
// and an estimate of the space it takes against the free space to spare.
class Budget {
 public:
  Budget(std::uint64_t maxBytes, std::string rule, std::uint64_t maxSpace, std::uint64_t margin, std::uint64_t block)
      : maxBytes_(maxBytes), rule_(std::move(rule)), maxSpace_(maxSpace), margin_(margin), block_(block) {}

  // A file growing from `from` to `to` bytes.
  Outcome growFile(std::uint64_t from, std::uint64_t to, const std::string& path) {
    return charge(to - from, blocks(to) - blocks(from), path);
  }
  // Any other item: a block of space.
  Outcome addItem(const std::string& path) { return charge(0, block_, path); }

 private:
  std::uint64_t blocks(std::uint64_t size) const {
    return saturatingMultiply(size / block_ + (size % block_ != 0), block_);
  }
  Outcome charge(std::uint64_t bytes, std::uint64_t space, const std::string& path) {
    if (bytes > maxBytes_ - bytes_) return expansionFailure(path);
    if (space > maxSpace_ - space_) return spaceFailure(path);
    bytes_ += bytes;
    space_ += space;
    return Outcome::success();
  }
  Outcome expansionFailure(const std::string& path) const {
    return Outcome::failure(shortened(path) + ": the image expands past " + std::to_string(maxBytes_) +
                            " bytes of file data (" + rule_ + ")");
  }
  Outcome spaceFailure(const std::string& path) const {
    return Outcome::failure(shortened(path) + ": extracting it would leave less than " + std::to_string(margin_) +
                            " bytes free on the mount point's file system");
  }

  std::uint64_t maxBytes_;
  std::string rule_;
  std::uint64_t maxSpace_;
  std::uint64_t margin_;
  std::uint64_t block_;
  std::uint64_t bytes_ = 0;
  std::uint64_t space_ = 0;
};

// An item of the extracted tree, found by its folder and name.
struct ChildRef {
  std::uint32_t parent;
  std::string_view name;
};
struct ChildKey {
  std::uint32_t parent;
  std::string name;
};
struct ChildHash {
  using is_transparent = void;
  size_t operator()(const ChildRef& ref) const noexcept {
    return std::hash<std::string_view>{}(ref.name) ^ (static_cast<size_t>(ref.parent) * 0x9E3779B97F4A7C15ull);
  }
  size_t operator()(const ChildKey& key) const noexcept { return (*this)(ChildRef{key.parent, key.name}); }
};
struct ChildEqual {
  using is_transparent = void;
  static ChildRef ref(const ChildRef& ref) { return ref; }
  static ChildRef ref(const ChildKey& key) { return {key.parent, key.name}; }
  template <class A, class B>
  bool operator()(const A& a, const B& b) const {
    ChildRef x = ref(a), y = ref(b);
    return x.parent == y.parent && x.name == y.name;
  }
};

// Extracts the image's entries below the mount point. Every item is made
// relative to an open folder of the tree made here, never following a
// link, so no entry can land outside it; a record of that tree (one node
// per item, keyed by folder and name) finds duplicates and paths through
// files or links. Consecutive entries mostly share their folders, which
// stay open, so an entry costs only the part of its path that changed.
class Extraction {
 public:
  Extraction(int rootFd, std::string image, const AttachLimits& limits, Budget budget)
      : rootFd_(rootFd), image_(std::move(image)), limits_(limits), budget_(std::move(budget)) {
    mode_t mask = ::umask(0);
    ::umask(mask);
    mask_ = mask;
    nodes_.push_back(Node{{}, kNone, kNone, kNone, kNone, 0, AE_IFDIR, true});
    openNodes_.push_back(0);
    openFds_.emplace_back();
  }

  Outcome add(archive* in, archive_entry* entry, const StopSignals& stop);
  // Gives the folders their modes and times, deepest first, now that
  // nothing more is written into them.
  Outcome finish();

 private:
  struct Node {
    std::string_view name;  // held by the index's key
    std::uint32_t parent;
    std::uint32_t firstFolder;  // the folders in a folder, linked
    std::uint32_t nextFolder;
    std::uint32_t fixup;  // index into fixups_ for a folder the image lists
    std::uint32_t depth;
    mode_t type;
    bool implicit;  // a folder the image never listed itself
  };
  struct Fixup {
    mode_t perm;
    Times times;
  };

  std::optional<std::uint32_t> find(std::uint32_t parent, std::string_view name) const {
    auto found = index_.find(ChildRef{parent, name});
    if (found == index_.end()) return std::nullopt;
    return found->second;
  }
  std::optional<std::uint32_t> lookup(std::string_view path) const;
  Outcome addNode(std::uint32_t parent, std::string_view name, mode_t type, bool implicit, std::uint32_t& id);
  int folderFd(size_t level) const { return level == 0 ? rootFd_ : openFds_[level].get(); }
  Outcome makeFolder(int parentFd, const char* name, mode_t mode, const std::string& path);
  Outcome enter(size_t count, const std::string& path);
  Outcome link(std::uint32_t target, int parentFd, const char* name, const std::string& path);
  Outcome writeFile(archive* in, archive_entry* entry, int parentFd, const char* name, const std::string& path,
                    const StopSignals& stop);
  std::string pathOf(std::uint32_t id) const;

  int rootFd_;
  std::string image_;
  AttachLimits limits_;
  Budget budget_;
  mode_t mask_;
  std::vector<Node> nodes_;  // [0] is the mount point
  std::unordered_map<ChildKey, std::uint32_t, ChildHash, ChildEqual> index_;
  std::vector<Fixup> fixups_;
  // The folders from the mount point down to the last entry's folder; the
  // mount point's descriptor belongs to the caller.
  std::vector<std::uint32_t> openNodes_;
  std::vector<Fd> openFds_;
  // The entry's path with its slashes made NULs, and its components.
  std::string scratch_;
  std::vector<std::string_view> parts_;
};

std::optional<std::uint32_t> Extraction::lookup(std::string_view path) const {
  std::uint32_t id = 0;
  while (!path.empty()) {
    size_t slash = path.find('/');
    auto found = find(id, path.substr(0, slash));
    if (!found) return std::nullopt;
    id = *found;
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
  }
  return id;
}

Outcome Extraction::addNode(std::uint32_t parent, std::string_view name, mode_t type, bool implicit,
                            std::uint32_t& id) {
  if (nodes_.size() > limits_.maxItems) {
    return Outcome::failure(image_ + ": holds more than " + std::to_string(limits_.maxItems) +
                            " items (files, folders and links)");
  }
  id = static_cast<std::uint32_t>(nodes_.size());
  auto [where, added] = index_.emplace(ChildKey{parent, std::string(name)}, id);
  if (!added) return Outcome::failure(pathOf(parent) + "/" + std::string(name) + ": appears more than once");
  Node node{where->first.name, parent, kNone, kNone, kNone, nodes_[parent].depth + 1, type, implicit};
  if (type == AE_IFDIR) {
    node.nextFolder = nodes_[parent].firstFolder;
    nodes_[parent].firstFolder = id;
  }
  nodes_.push_back(node);
  return Outcome::success();
}

std::string Extraction::pathOf(std::uint32_t id) const {
  std::vector<std::string_view> names;
  for (; id != 0 && id != kNone; id = nodes_[id].parent) names.push_back(nodes_[id].name);
  std::string path;
  for (auto name = names.rbegin(); name != names.rend(); ++name) {
    if (!path.empty()) path += '/';
    path += *name;
  }
  return path;
}

// A folder the owner can write into until finish() gives it its mode.
Outcome Extraction::makeFolder(int parentFd, const char* name, mode_t mode, const std::string& path) {
  if (::mkdirat(parentFd, name, mode) != 0) return Outcome::failure(errnoText(shortened(path)));
  if ((mask_ & S_IRWXU) != 0 && ::fchmodat(parentFd, name, (mode & ~mask_) | S_IRWXU, 0) != 0) {
    return Outcome::failure(errnoText(shortened(path)));
  }
  return budget_.addItem(path);
}

// Opens the folders of the entry's first `count` components, making those
// that are missing.
Outcome Extraction::enter(size_t count, const std::string& path) {
  size_t level = 0;  // components shared with the folders open now
  while (level < count && level + 1 < openNodes_.size() && nodes_[openNodes_[level + 1]].name == parts_[level]) {
    ++level;
  }
  openNodes_.resize(level + 1);
  openFds_.resize(level + 1);
  for (; level < count; ++level) {
    std::uint32_t parent = openNodes_.back();
    int parentFd = folderFd(level);
    const char* name = parts_[level].data();
    std::uint32_t id = 0;
    if (auto found = find(parent, parts_[level])) {
      id = *found;
      if (nodes_[id].type != AE_IFDIR) {
        return Outcome::failure(shortened(path) + ": lies below something that is not a folder");
      }
    } else {
      auto added = addNode(parent, parts_[level], AE_IFDIR, true, id);
      if (!added.ok) return added;
      auto made = makeFolder(parentFd, name, 0777, pathOf(id));
      if (!made.ok) return made;
    }
    Fd fd(::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return Outcome::failure(errnoText(shortened(pathOf(id))));
    openNodes_.push_back(id);
    openFds_.push_back(std::move(fd));
  }
  return Outcome::success();
}

Outcome Extraction::link(std::uint32_t target, int parentFd, const char* name, const std::string& path) {
  // The target's folder is open already when the entry shares it.
  std::uint32_t folder = nodes_[target].parent;
  size_t depth = nodes_[folder].depth;
  int fromFd = -1;
  std::vector<Fd> walk;
  if (depth < openNodes_.size() && openNodes_[depth] == folder) {
    fromFd = folderFd(depth);
  } else {
    std::vector<std::uint32_t> chain;
    for (std::uint32_t id = folder; id != 0; id = nodes_[id].parent) chain.push_back(id);
    fromFd = rootFd_;
    for (auto id = chain.rbegin(); id != chain.rend(); ++id) {
      walk.emplace_back(::openat(fromFd, nodes_[*id].name.data(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!walk.back()) return Outcome::failure(errnoText(shortened(pathOf(*id))));
      fromFd = walk.back().get();
    }
  }
  if (::linkat(fromFd, nodes_[target].name.data(), parentFd, name, 0) != 0) {
    return Outcome::failure(errnoText(shortened(path)));
  }
  return budget_.addItem(path);
}

Outcome Extraction::writeFile(archive* in, archive_entry* entry, int parentFd, const char* name,
                              const std::string& path, const StopSignals& stop) {
  // Counted as written, before each block, whatever the entry declares.
  std::optional<std::uint64_t> declared;
  if (archive_entry_size_is_set(entry)) {
    declared = static_cast<std::uint64_t>(std::max<la_int64_t>(archive_entry_size(entry), 0));
  }
  Fd fd(::openat(parentFd, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return Outcome::failure(errnoText(shortened(path)));
  std::uint64_t extent = 0;
  for (;;) {
    if (stop.arrived()) return Outcome::failure("interrupted");
    const void* data = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    int r = archive_read_data_block(in, &data, &size, &offset);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN || offset < 0) return Outcome::failure(image_ + ": damaged image: " + archiveError(in));
    // Data past the declared size is dropped, as other extractors do (the
    // reader pads a compressed file's last block of zeros to a whole one).
    std::uint64_t end = saturatingAdd(static_cast<std::uint64_t>(offset), size);
    bool past = declared && end > *declared;
    if (past) {
      size = static_cast<std::uint64_t>(offset) < *declared ? static_cast<size_t>(*declared - offset) : 0;
      end = static_cast<std::uint64_t>(offset) + size;
    }
    if (end > extent) {
      auto grown = budget_.growFile(extent, end, path);
      if (!grown.ok) return grown;
      extent = end;
    }
    const char* bytes = static_cast<const char*>(data);
    for (size_t done = 0; done < size;) {
      ssize_t n = ::pwrite(fd.get(), bytes + done, size - done, static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return Outcome::failure(errnoText(shortened(path), n < 0 ? errno : EIO));
      done += static_cast<size_t>(n);
    }
    if (past) break;
  }
  // The reader leaves out trailing blocks of zeros (zisofs), which the
  // declared size still holds.
  if (declared && *declared > extent) {
    auto grown = budget_.growFile(extent, *declared, path);
    if (!grown.ok) return grown;
    if (::ftruncate(fd.get(), static_cast<off_t>(*declared)) != 0) {
      return Outcome::failure(errnoText(shortened(path)));
    }
  }
  Times times = entryTimes(entry);
  if (::fchmod(fd.get(), archive_entry_perm(entry) & 0777) != 0 || ::futimens(fd.get(), times.at) != 0 || !fd.close()) {
    return Outcome::failure(errnoText(shortened(path)));
  }
  return Outcome::success();
}

Outcome Extraction::add(archive* in, archive_entry* entry, const StopSignals& stop) {
  std::string path, why;
  if (!platform::safeArchivePath(archive_entry_pathname(entry), path, why)) return Outcome::failure(why);
  mode_t type = archive_entry_filetype(entry);
  const char* hardlink = archive_entry_hardlink(entry);
  if (path.empty()) {
    // The volume's own folder: the mount point stands for it.
    if (type == AE_IFDIR && hardlink == nullptr) return Outcome::success();
    return Outcome::failure("the image's root is not a folder");
  }
  if (path.size() > limits_.maxPathBytes) {
    return Outcome::failure(shortened(path) + ": path longer than " + std::to_string(limits_.maxPathBytes) + " bytes");
  }
  scratch_ = path;
  parts_.clear();
  for (size_t start = 0;;) {
    size_t slash = scratch_.find('/', start);
    parts_.emplace_back(scratch_.data() + start, (slash == std::string::npos ? scratch_.size() : slash) - start);
    if (slash == std::string::npos) break;
    scratch_[slash] = '\0';
    start = slash + 1;
  }
  if (parts_.size() > limits_.maxDepth) {
    return Outcome::failure(shortened(path) + ": nested deeper than " + std::to_string(limits_.maxDepth) + " levels");
  }

  std::uint32_t target = kNone;
  if (hardlink != nullptr) {
    std::string targetPath;
    if (!platform::safeArchivePath(hardlink, targetPath, why)) return Outcome::failure(why);
    auto found = lookup(targetPath);
    if (!found || nodes_[*found].type != AE_IFREG) {
      return Outcome::failure(shortened(path) + ": hard link to something that is not a file of the image");
    }
    target = *found;
    type = AE_IFREG;
  } else if (type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK) {
    return Outcome::failure(shortened(path) + ": device, pipe or socket in the image");
  }

  auto entered = enter(parts_.size() - 1, path);
  if (!entered.ok) return entered;
  std::uint32_t parent = openNodes_.back();
  int parentFd = folderFd(openNodes_.size() - 1);
  std::string_view name = parts_.back();
  Fixup fixup{static_cast<mode_t>(archive_entry_perm(entry) & 0777), entryTimes(entry)};  // no set-id or sticky bits
  if (auto found = find(parent, name)) {
    Node& node = nodes_[*found];
    if (!(node.implicit && type == AE_IFDIR && hardlink == nullptr)) {
      return Outcome::failure(shortened(path) + ": appears more than once in the image");
    }
    node.implicit = false;
    node.fixup = static_cast<std::uint32_t>(fixups_.size());
    fixups_.push_back(fixup);
    return Outcome::success();
  }
  std::uint32_t id = 0;
  auto added = addNode(parent, name, type, false, id);
  if (!added.ok) return added;
  if (hardlink != nullptr) return link(target, parentFd, name.data(), path);
  switch (type) {
    case AE_IFDIR: {
      nodes_[id].fixup = static_cast<std::uint32_t>(fixups_.size());
      fixups_.push_back(fixup);
      return makeFolder(parentFd, name.data(), S_IRWXU, path);
    }
    case AE_IFLNK: {
      const char* linkTarget = archive_entry_symlink(entry);
      if (linkTarget == nullptr) return Outcome::failure(shortened(path) + ": symbolic link without a target");
      if (::symlinkat(linkTarget, parentFd, name.data()) != 0 ||
          ::utimensat(parentFd, name.data(), fixup.times.at, AT_SYMLINK_NOFOLLOW) != 0) {
        return Outcome::failure(errnoText(shortened(path)));
      }
      return budget_.addItem(path);
    }
    default:
      return writeFile(in, entry, parentFd, name.data(), path, stop);
  }
}

Outcome Extraction::finish() {
  openNodes_.resize(1);
  openFds_.resize(1);
  // Depth first, each folder after everything below it, so that no mode
  // given stops the walk; at most maxDepth descriptors are open.
  struct Frame {
    std::uint32_t node;
    Fd fd;
    std::uint32_t next;  // the next folder in it to visit
  };
  std::vector<Frame> stack;
  stack.push_back({0, Fd(), nodes_[0].firstFolder});
  while (!stack.empty()) {
    std::uint32_t next = stack.back().next;
    if (next != kNone) {
      stack.back().next = nodes_[next].nextFolder;
      int parentFd = stack.size() == 1 ? rootFd_ : stack.back().fd.get();
      Fd fd(::openat(parentFd, nodes_[next].name.data(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!fd) return Outcome::failure(errnoText(shortened(pathOf(next))));
      stack.push_back({next, std::move(fd), nodes_[next].firstFolder});
      continue;
    }
    const Frame& done = stack.back();
    if (std::uint32_t f = nodes_[done.node].fixup; f != kNone) {
      if (::fchmod(done.fd.get(), fixups_[f].perm) != 0 || ::futimens(done.fd.get(), fixups_[f].times.at) != 0) {
        return Outcome::failure(errnoText(shortened(pathOf(done.node))));
      }
    }
    stack.pop_back();
  }
  return Outcome::success();
}

// Copies the image's entries below the mount point.
Outcome extractEntries(archive* in, Extraction& extraction, const std::string& image, const StopSignals& stop) {
  for (;;) {
    if (stop.arrived()) return Outcome::failure("interrupted");
    archive_entry* entry = nullptr;
    int r = archive_read_next_header(in, &entry);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN) return Outcome::failure(image + ": damaged image: " + archiveError(in));
    auto added = extraction.add(in, entry, stop);
    if (!added.ok) return added;
  }
  return extraction.finish();
}

// A volume identifier as ISO 9660 allows it: A-Z, 0-9 and '_', 32 at most.
std::string volumeIdentifier(std::string_view name) {
  std::string id;
  for (char c : name) {
    if (id.size() == 32) break;
    unsigned char u = static_cast<unsigned char>(c);
    id += std::isalnum(u) != 0 && u < 0x80 ? static_cast<char>(std::toupper(u)) : '_';
  }
  return id;
}

// Removes the temporary image unless it was handed over.
class TemporaryFile {
 public:
  explicit TemporaryFile(std::string path) : path_(std::move(path)) {}
  ~TemporaryFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  void release() { path_.clear(); }

 private:
  std::string path_;
};

// The image writer moves folders 8 deep aside (Rock Ridge relocation);
// it crashes when one of them holds folders 6 deeper still, which it moves
// again, or when two of them have the same name.
constexpr size_t kRelocatedDepth = 8;
constexpr size_t kMaxFolderDepth = kRelocatedDepth + 5;

// The image's own limits on folders, on top of the tree writer's.
Outcome imageTree(archive* out, const std::string& source) {
  std::unordered_set<std::string> relocated;  // names of the folders moved aside
  return writeTree(out, source, [&](archive_entry* entry, const std::string& relative, const std::string& full) {
    if (archive_entry_filetype(entry) != AE_IFDIR) return Outcome::success();
    size_t depth = 1 + static_cast<size_t>(std::count(relative.begin(), relative.end(), '/'));
    if (depth > kMaxFolderDepth) {
      return Outcome::failure(full + ": folders nested more than " + std::to_string(kMaxFolderDepth) +
                              " deep cannot go into an image");
    }
    if (depth == kRelocatedDepth && !relocated.insert(relative.substr(relative.rfind('/') + 1)).second) {
      return Outcome::failure(full + ": a second folder of this name " + std::to_string(kRelocatedDepth) +
                              " levels deep; an image needs folders that deep to have different names");
    }
    return Outcome::success();
  });
}

// Runs `work` in a child process and hands back its outcome, so that a
// fault in what it runs (the image writer) fails the operation instead of
// ending the program with its temporary file left behind.
Outcome runIsolated(const std::function<Outcome()>& work) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return Outcome::failure(errnoText("pipe"));
  Fd readEnd(ends[0]);
  Fd writeEnd(ends[1]);
  pid_t child = ::fork();
  if (child < 0) return Outcome::failure(errnoText("fork"));
  if (child == 0) {
    Outcome outcome = work();
    for (size_t done = 0; done < outcome.error.size();) {
      ssize_t n = ::write(writeEnd.get(), outcome.error.data() + done, outcome.error.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    ::_exit(outcome.ok ? 0 : 1);
  }
  writeEnd.reset();
  std::string error;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(readEnd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    error.append(buffer, static_cast<size_t>(n));
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return Outcome::failure(errnoText("waitpid"));
  }
  if (WIFSIGNALED(status)) {
    return Outcome::failure("the image writer stopped on signal " + std::to_string(WTERMSIG(status)) + " (" +
                            ::strsignal(WTERMSIG(status)) + ")");
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return Outcome::failure(error.empty() ? "the image writer failed" : error);
  }
  return Outcome::success();
}

// Puts the finished image in place; without `overwrite` an image that
// appeared meanwhile stays as it is.
Outcome publish(const std::string& temporary, const std::string& image, bool overwrite) {
  if (overwrite) {
    if (::rename(temporary.c_str(), image.c_str()) != 0) return Outcome::failure(errnoText(image));
    return Outcome::success();
  }
  if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, image.c_str(), RENAME_NOREPLACE) == 0) {
    return Outcome::success();
  }
  if (errno != EINVAL && errno != ENOSYS) return Outcome::failure(errnoText(image));
  // The file system cannot rename without replacing; a hard link can't replace either.
  if (::link(temporary.c_str(), image.c_str()) != 0) return Outcome::failure(errnoText(image));
  ::unlink(temporary.c_str());
  return Outcome::success();
}

}  // namespace

bool AttachLimits::setExpansion(std::string_view text) {
  size_t plus = text.find('+');
  auto factor = parseCount(text.substr(0, plus));
  if (!factor) return false;
  std::uint64_t allowance = 0;
  if (plus != std::string_view::npos) {
    std::string_view bytes = text.substr(plus + 1);
    unsigned shift = 0;
    if (!bytes.empty()) {
      switch (bytes.back()) {
        case 'K':
          shift = 10;
          break;
        case 'M':
          shift = 20;
          break;
        case 'G':
          shift = 30;
          break;
        default:
          break;
      }
      if (shift != 0) bytes.remove_suffix(1);
    }
    auto count = parseCount(bytes);
    if (!count || *count > (std::numeric_limits<std::uint64_t>::max() >> shift)) return false;
    allowance = *count << shift;
  }
  expansionFactor = *factor;
  expansionAllowance = allowance;
  return true;
}

Outcome DiskImage::create(const std::string& srcFolder, const std::string& image, const std::string& volumeName,
                          bool overwrite) {
  auto source = realPath(srcFolder);
  struct stat st{};
  if (!source || ::stat(source->c_str(), &st) != 0) return Outcome::failure(errnoText(srcFolder));
  if (!S_ISDIR(st.st_mode)) return Outcome::failure(srcFolder + ": not a folder");

  size_t slash = image.find_last_of('/');
  std::string imageFolder = slash == std::string::npos ? "." : slash == 0 ? "/" : image.substr(0, slash);
  auto folder = realPath(imageFolder);
  if (!folder) return Outcome::failure(errnoText(imageFolder));
  if (*folder == *source || isInside(*folder, *source)) {
    return Outcome::failure(image + ": the image cannot be written into the folder it is made from");
  }
  if (!overwrite && ::lstat(image.c_str(), &st) == 0) {
    return Outcome::failure(image + ": already exists (-ov replaces it)");
  }

  std::string temporary = *folder + "/.hdiutil-XXXXXX";
  Fd fd(::mkostemp(temporary.data(), O_CLOEXEC));
  if (!fd) return Outcome::failure(errnoText(*folder));
  TemporaryFile cleanup(temporary);

  std::string options = "rockridge=strict,!joliet";
  if (auto id = volumeIdentifier(volumeName.empty() ? std::string_view(*source).substr(source->rfind('/') + 1)
                                                    : std::string_view(volumeName));
      !id.empty()) {
    options += ",volume-id=" + id;
  }
  auto written = runIsolated([&]() {
    WriteArchive out(archive_write_new());
    if (!out) return Outcome::failure("out of memory");
    // Rock Ridge "strict" keeps modes as they are; Joliet stays off so that
    // readers take names from Rock Ridge, which holds them in full.
    if (archive_write_set_format_iso9660(out.get()) != ARCHIVE_OK ||
        archive_write_set_options(out.get(), options.c_str()) != ARCHIVE_OK ||
        archive_write_open_fd(out.get(), fd.get()) != ARCHIVE_OK) {
      return Outcome::failure(archiveError(out.get()));
    }
    auto tree = imageTree(out.get(), *source);
    if (!tree.ok) return tree;
    if (archive_write_close(out.get()) != ARCHIVE_OK) return Outcome::failure(image + ": " + archiveError(out.get()));
    return Outcome::success();
  });
  if (!written.ok) return written;

  mode_t mask = ::umask(0);
  ::umask(mask);
  if (::fchmod(fd.get(), 0666 & ~mask) != 0 || ::fsync(fd.get()) != 0) return Outcome::failure(errnoText(image));
  auto published = publish(temporary, image, overwrite);
  if (published.ok) cleanup.release();
  return published;
}

Outcome DiskImage::attach(const std::string& image, const std::string& mountPoint, const AttachLimits& limits) {
  StopSignals stop;
  struct stat st{};
  if (::stat(image.c_str(), &st) != 0) return Outcome::failure(errnoText(image));
  if (!S_ISREG(st.st_mode)) return Outcome::failure(image + ": not a disk image file");

  auto root = realPath(mountPoint);
  struct stat rootStat{};
  if (!root || ::lstat(root->c_str(), &rootStat) != 0) return Outcome::failure(errnoText(mountPoint));
  if (!S_ISDIR(rootStat.st_mode)) return Outcome::failure(mountPoint + ": not a folder");
  Fd rootFd(::open(root->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!rootFd) return Outcome::failure(errnoText(mountPoint));
  auto names = listDirectory(rootFd.get());
  if (!names) return Outcome::failure(errnoText(mountPoint));
  if (!names->empty()) return Outcome::failure(mountPoint + ": mount point is not empty");
  if (::access(root->c_str(), W_OK) != 0) return Outcome::failure(errnoText(mountPoint));

  // The limits come from the image's size and the space left where it goes.
  struct statvfs fs{};
  if (::fstatvfs(rootFd.get(), &fs) != 0) return Outcome::failure(errnoText(mountPoint));
  std::uint64_t block = fs.f_frsize != 0 ? fs.f_frsize : 4096;
  std::uint64_t size = saturatingMultiply(fs.f_blocks, block);
  std::uint64_t free = saturatingMultiply(fs.f_bavail, block);
  std::uint64_t margin = std::min<std::uint64_t>(size / 20, std::uint64_t{256} << 20);
  std::uint64_t maxBytes = saturatingAdd(
      saturatingMultiply(limits.expansionFactor, static_cast<std::uint64_t>(st.st_size)), limits.expansionAllowance);
  std::string rule = std::to_string(limits.expansionFactor) + " times its size plus " +
                     std::to_string(limits.expansionAllowance) + " bytes";
  Budget budget(maxBytes, rule, free > margin ? free - margin : 0, margin, block);

  ReadArchive in(archive_read_new());
  if (!in) return Outcome::failure("out of memory");
  archive_read_support_format_iso9660(in.get());
  if (archive_read_open_filename(in.get(), image.c_str(), kBlock) != ARCHIVE_OK) {
    return Outcome::failure(image + ": not a readable ISO 9660 image: " + archiveError(in.get()));
  }

  Outcome outcome;
  {
    Extraction extraction(rootFd.get(), image, limits, std::move(budget));
    outcome = extractEntries(in.get(), extraction, image, stop);
  }
  in.reset();
  // The files keep the image's own modes, as on a mounted volume, so that
  // copies taken from it can be changed and removed by their owner.
  if (outcome.ok && stop.arrived()) outcome = Outcome::failure("interrupted");
  if (!outcome.ok) {
    auto removed = removeTree(rootFd.get(), rootStat.st_dev, *root);
    if (::fchmod(rootFd.get(), rootStat.st_mode & 07777) != 0 && removed.ok) {
      removed = Outcome::failure(errnoText(*root));
    }
    if (!removed.ok) outcome.error += "; what was extracted could not be removed: " + removed.error;
  }
  return outcome;
}

Outcome DiskImage::detach(const std::string& mountPoint, const std::string& mountRoot) {
  auto root = realPath(mountRoot);
  if (!root) return Outcome::failure(errnoText("mount root " + mountRoot));
  auto dir = realPath(mountPoint);
  if (!dir) return Outcome::failure(errnoText(mountPoint));
  if (!isInside(*dir, *root)) {
    return Outcome::failure(mountPoint + ": not inside the mount root " + *root + "; nothing removed");
  }
  struct stat st{};
  if (::lstat(dir->c_str(), &st) != 0) return Outcome::failure(errnoText(mountPoint));
  if (!S_ISDIR(st.st_mode)) return Outcome::failure(mountPoint + ": not a folder");
  if (::fchmodat(AT_FDCWD, dir->c_str(), (st.st_mode & 07777) | S_IRWXU, AT_SYMLINK_NOFOLLOW) != 0) {
    return Outcome::failure(errnoText(mountPoint));
  }
  Fd fd(::open(dir->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return Outcome::failure(errnoText(mountPoint));
  return removeTree(fd.get(), st.st_dev, *dir);
}

}  // namespace hdiutil
