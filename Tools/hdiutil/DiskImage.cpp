#include "DiskImage.h"

#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/ArchivePath.h"

namespace hdiutil {
namespace {

constexpr size_t kBlock = 64 * 1024;

std::string errnoText(const std::string& what, int error = errno) { return what + ": " + std::strerror(error); }

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_;
};

struct ReadFree {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteFree {
  void operator()(archive* a) const { archive_write_free(a); }
};
struct EntryFree {
  void operator()(archive_entry* e) const { archive_entry_free(e); }
};
using ReadArchive = std::unique_ptr<archive, ReadFree>;
using WriteArchive = std::unique_ptr<archive, WriteFree>;
using Entry = std::unique_ptr<archive_entry, EntryFree>;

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

  bool arrived() const {
    sigset_t pending;
    if (::sigpending(&pending) != 0) return false;
    for (int sig : kSignals) {
      struct sigaction action{};
      ::sigaction(sig, nullptr, &action);
      if (::sigismember(&pending, sig) == 1 && action.sa_handler != SIG_IGN) return true;
    }
    return false;
  }

 private:
  static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
  sigset_t set_{};
  sigset_t previous_{};
};

struct Extracted {
  mode_t type;
  bool implicit;  // a parent folder the image never listed itself
};

// Copies the image's entries below the current directory. Besides the
// checks libarchive makes, every path is checked here against what was
// already extracted, so that no entry can replace or go through another.
Outcome extractEntries(archive* in, const std::string& image, const StopSignals& stop) {
  WriteArchive out(archive_write_disk_new());
  if (!out) return Outcome::failure("out of memory");
  archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_NO_OVERWRITE |
                                                ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                ARCHIVE_EXTRACT_SECURE_NOABSOLUTEPATHS);
  std::map<std::string, Extracted> extracted;
  for (;;) {
    if (stop.arrived()) return Outcome::failure("interrupted");
    archive_entry* entry = nullptr;
    int r = archive_read_next_header(in, &entry);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN) return Outcome::failure(image + ": damaged image: " + archiveError(in));

    std::string path, why;
    if (!platform::safeArchivePath(archive_entry_pathname(entry), path, why)) return Outcome::failure(why);
    mode_t type = archive_entry_filetype(entry);
    const char* hardlink = archive_entry_hardlink(entry);
    if (path.empty()) {
      // The volume's own folder: the mount point stands for it.
      if (type == AE_IFDIR && hardlink == nullptr) continue;
      return Outcome::failure("the image's root is not a folder");
    }
    if (hardlink != nullptr) {
      std::string target;
      if (!platform::safeArchivePath(hardlink, target, why)) return Outcome::failure(why);
      auto found = extracted.find(target);
      if (found == extracted.end() || found->second.type != AE_IFREG) {
        return Outcome::failure(path + ": hard link to something that is not a file of the image");
      }
      archive_entry_set_hardlink(entry, target.c_str());
      type = AE_IFREG;
    } else if (type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK) {
      return Outcome::failure(path + ": device, pipe or socket in the image");
    }
    if (auto found = extracted.find(path); found != extracted.end()) {
      if (!(found->second.implicit && type == AE_IFDIR && hardlink == nullptr)) {
        return Outcome::failure(path + ": appears more than once in the image");
      }
    }
    for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
      auto [parent, added] = extracted.try_emplace(path.substr(0, slash), Extracted{AE_IFDIR, true});
      if (!added && parent->second.type != AE_IFDIR) {
        return Outcome::failure(path + ": lies below something that is not a folder");
      }
    }
    extracted[path] = Extracted{type, false};

    archive_entry_set_pathname(entry, path.c_str());
    archive_entry_set_perm(entry, archive_entry_perm(entry) & 0777);  // no set-id or sticky bits
    if (archive_write_header(out.get(), entry) < ARCHIVE_WARN) {
      return Outcome::failure(path + ": " + archiveError(out.get()));
    }
    for (;;) {
      const void* data = nullptr;
      size_t size = 0;
      la_int64_t offset = 0;
      r = archive_read_data_block(in, &data, &size, &offset);
      if (r == ARCHIVE_EOF) break;
      if (r < ARCHIVE_WARN) return Outcome::failure(image + ": damaged image: " + archiveError(in));
      if (archive_write_data_block(out.get(), data, size, offset) < ARCHIVE_WARN) {
        return Outcome::failure(path + ": " + archiveError(out.get()));
      }
    }
    if (archive_write_finish_entry(out.get()) < ARCHIVE_WARN) {
      return Outcome::failure(path + ": " + archiveError(out.get()));
    }
  }
  // Folders get their modes and times only now.
  if (archive_write_close(out.get()) != ARCHIVE_OK) return Outcome::failure(archiveError(out.get()));
  return Outcome::success();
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

Outcome writeTree(archive* out, const std::string& source) {
  ReadArchive disk(archive_read_disk_new());
  if (!disk) return Outcome::failure("out of memory");
  archive_read_disk_set_symlink_physical(disk.get());
  archive_read_disk_set_behavior(disk.get(),
                                 ARCHIVE_READDISK_NO_XATTR | ARCHIVE_READDISK_NO_ACL | ARCHIVE_READDISK_NO_FFLAGS);
  if (archive_read_disk_open(disk.get(), source.c_str()) != ARCHIVE_OK) {
    return Outcome::failure(source + ": " + archiveError(disk.get()));
  }
  std::string prefix = source == "/" ? "/" : source + "/";
  std::vector<char> buffer(kBlock);
  for (;;) {
    Entry entry(archive_entry_new());
    int r = archive_read_next_header2(disk.get(), entry.get());
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN) return Outcome::failure(archiveError(disk.get()));
    std::string full = archive_entry_pathname(entry.get());
    mode_t type = archive_entry_filetype(entry.get());
    if (type == AE_IFDIR) archive_read_disk_descend(disk.get());
    if (full == source) continue;
    if (!full.starts_with(prefix)) return Outcome::failure(full + ": not below " + source);
    if (type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK) {
      return Outcome::failure(full + ": a device, pipe or socket cannot go into an image");
    }
    archive_entry_set_pathname(entry.get(), full.substr(prefix.size()).c_str());
    if (archive_write_header(out, entry.get()) < ARCHIVE_WARN) return Outcome::failure(full + ": " + archiveError(out));
    if (type != AE_IFREG) continue;
    for (;;) {
      la_ssize_t n = archive_read_data(disk.get(), buffer.data(), buffer.size());
      if (n < 0) return Outcome::failure(full + ": " + archiveError(disk.get()));
      if (n == 0) break;
      if (archive_write_data(out, buffer.data(), static_cast<size_t>(n)) != n) {
        return Outcome::failure(full + ": " + archiveError(out));
      }
    }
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

  WriteArchive out(archive_write_new());
  if (!out) return Outcome::failure("out of memory");
  std::string options = "rockridge=strict,!joliet";
  if (auto id = volumeIdentifier(volumeName.empty() ? std::string_view(*source).substr(source->rfind('/') + 1)
                                                    : std::string_view(volumeName));
      !id.empty()) {
    options += ",volume-id=" + id;
  }
  // Rock Ridge "strict" keeps modes as they are; Joliet stays off so that
  // readers take names from Rock Ridge, which holds them in full.
  if (archive_write_set_format_iso9660(out.get()) != ARCHIVE_OK ||
      archive_write_set_options(out.get(), options.c_str()) != ARCHIVE_OK ||
      archive_write_open_fd(out.get(), fd.get()) != ARCHIVE_OK) {
    return Outcome::failure(archiveError(out.get()));
  }
  auto written = writeTree(out.get(), *source);
  if (!written.ok) return written;
  if (archive_write_close(out.get()) != ARCHIVE_OK) return Outcome::failure(image + ": " + archiveError(out.get()));

  mode_t mask = ::umask(0);
  ::umask(mask);
  if (::fchmod(fd.get(), 0666 & ~mask) != 0 || ::fsync(fd.get()) != 0) return Outcome::failure(errnoText(image));
  auto published = publish(temporary, image, overwrite);
  if (published.ok) cleanup.release();
  return published;
}

Outcome DiskImage::attach(const std::string& image, const std::string& mountPoint) {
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

  ReadArchive in(archive_read_new());
  if (!in) return Outcome::failure("out of memory");
  archive_read_support_format_iso9660(in.get());
  if (archive_read_open_filename(in.get(), image.c_str(), kBlock) != ARCHIVE_OK) {
    return Outcome::failure(image + ": not a readable ISO 9660 image: " + archiveError(in.get()));
  }

  // libarchive's path checks work relative to the current directory.
  Fd previous(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (::fchdir(rootFd.get()) != 0) return Outcome::failure(errnoText(mountPoint));
  auto outcome = extractEntries(in.get(), image, stop);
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
  if (previous && ::fchdir(previous.get()) != 0) {
    // Nothing later depends on the old directory.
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
