#include "PayloadInstaller.h"

#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string_view>
#include <utility>

#include "platform/ArchivePath.h"

namespace installer {
namespace {

std::string errnoText(const std::string& what, int error) { return what + ": " + std::strerror(error); }

std::string archiveError(archive* a) {
  const char* text = archive_error_string(a);
  return text ? text : "unknown archive error";
}

struct ReadFree {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteFree {
  void operator()(archive* a) const { archive_write_free(a); }
};

// A descriptor, closed when it goes.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    if (this != &other) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_;
};

// The folder `name` inside `parent`, never through a symbolic link.
Descriptor openFolderAt(int parent, const std::string& name) {
  return Descriptor(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// The names in `folder` but "." and "..", read through a descriptor of
// their own so that `folder` itself stays untouched. False (errno set)
// when the folder cannot be read.
bool listFolder(int folder, std::vector<std::string>& names) {
  int fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    int error = errno;
    ::close(fd);
    errno = error;
    return false;
  }
  while (dirent* e = ::readdir(dir)) {
    std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  return true;
}

bool existsAt(int folder, const std::string& name) {
  struct stat st {};
  return ::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// Removes trees through descriptors only: each folder is opened from the
// one holding it without following a link, and what it holds is removed
// relative to that descriptor, so that another user who can change a
// staging folder (one planted whole in a shared target, or a payload's
// world-writable folder) can never steer a removal or a permission change
// outside of it.
class TreeRemover {
 public:
  explicit TreeRemover(const PayloadInstaller::OpeningFolder& openingFolder) : openingFolder_(openingFolder) {}

  // Removes `name` inside `parent`, with everything in it; `shown` is its
  // path. Whatever cannot be removed stays.
  void remove(int parent, const std::string& name, const std::string& shown) const {
    // An entry that changes between the look and the open is looked at
    // again; one that keeps changing is left.
    for (int attempt = 0; attempt < 3; ++attempt) {
      struct stat st {};
      if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return;
      if (!S_ISDIR(st.st_mode)) {
        // A link goes itself: unlinkat never follows one.
        if (::unlinkat(parent, name.c_str(), 0) == 0 || errno != EISDIR) return;
        continue;
      }
      if (openingFolder_) openingFolder_(shown);
      Descriptor folder = openForRemoval(parent, name, st);
      if (!folder) continue;
      std::vector<std::string> children;
      listFolder(folder.get(), children);
      for (const auto& child : children) remove(folder.get(), child, shown + "/" + child);
      // Swapped for something else since it was opened: looked at again.
      if (::unlinkat(parent, name.c_str(), AT_REMOVEDIR) == 0 || errno != ENOTDIR) return;
    }
  }

 private:
  // Opens the folder `name` (seen as `seen`) to empty it, giving its owner
  // full rights first: a payload may hold read-only folders. The change
  // only ever reaches the folder opened, never a link's target.
  static Descriptor openForRemoval(int parent, const std::string& name, const struct stat& seen) {
    Descriptor folder = openFolderAt(parent, name);
    if (!folder && errno == EACCES) {
      // Unreadable to a user who cannot bypass permissions. With
      // AT_SYMLINK_NOFOLLOW the C library changes the entry through a
      // descriptor of its own and refuses a link.
      if (::fchmodat(parent, name.c_str(), (seen.st_mode & 07777) | S_IRWXU, AT_SYMLINK_NOFOLLOW) != 0) return folder;
      folder = openFolderAt(parent, name);
    }
    struct stat st {};
    if (folder && ::fstat(folder.get(), &st) == 0 && (st.st_mode & S_IRWXU) != S_IRWXU) {
      ::fchmod(folder.get(), (st.st_mode & 07777) | S_IRWXU);
    }
    return folder;
  }

  const PayloadInstaller::OpeningFolder& openingFolder_;
};

constexpr const char* kStagingPrefix = ".installer-staging-";
constexpr std::string_view kLockSuffix = ".lock";

// Moves `name` from the folder `from` into `to` unless something of that
// name is there.
void moveBackUnlessPresent(int from, int to, const std::string& name) {
  if (::renameat2(from, name.c_str(), to, name.c_str(), RENAME_NOREPLACE) == 0) return;
  if (errno != EINVAL && errno != ENOSYS) return;
  // A file system that cannot refuse to replace by itself.
  struct stat st {};
  if (::fstatat(to, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) {
    ::renameat(from, name.c_str(), to, name.c_str());
  }
}

// Items moved aside into the staging folder `name` of `target` whose
// replacement never arrived go back home; then the folder goes. A staging
// folder, or its "replaced" folder, that is a link is not entered.
void restoreAndRemove(int target, const std::string& targetPath, const std::string& name, const TreeRemover& remover) {
  if (Descriptor staging = openFolderAt(target, name)) {
    if (Descriptor aside = openFolderAt(staging.get(), "replaced")) {
      std::vector<std::string> items;
      listFolder(aside.get(), items);
      for (const auto& item : items) moveBackUnlessPresent(aside.get(), target, item);
    }
  }
  remover.remove(target, name, targetPath + "/" + name);
}

// The staging folder, gone with this object whatever happens. Its lock
// file beside it ("<folder>.lock") is made and locked before the folder
// exists and removed after it, so that a later installation can tell the
// folder of a running installer from one left by an installer that died.
class Staging {
 public:
  Staging(int target, const std::string& targetPath, const TreeRemover& remover) : target_(target), remover_(remover) {
    std::string pattern = targetPath + "/" + kStagingPrefix + "XXXXXX" + std::string(kLockSuffix);
    lock_ = ::mkostemps(pattern.data(), static_cast<int>(kLockSuffix.size()), O_CLOEXEC);
    if (lock_ < 0) throw PayloadError(errnoText("cannot make a staging folder in " + targetPath, errno));
    path_ = pattern.substr(0, pattern.size() - kLockSuffix.size());
    lockName_ = pattern.substr(targetPath.size() + 1);
    name_ = lockName_.substr(0, lockName_.size() - kLockSuffix.size());
    bool made = false;
    if (::flock(lock_, LOCK_EX | LOCK_NB) != 0 || !(made = ::mkdirat(target_, name_.c_str(), 0700) == 0) ||
        !(folder_ = openFolderAt(target_, name_))) {
      int error = errno;
      if (made) ::unlinkat(target_, name_.c_str(), AT_REMOVEDIR);
      ::unlinkat(target_, lockName_.c_str(), 0);
      ::close(lock_);
      throw PayloadError(errnoText("cannot make a staging folder in " + targetPath, error));
    }
  }
  ~Staging() {
    folder_ = Descriptor();
    remover_.remove(target_, name_, path_);
    ::unlinkat(target_, lockName_.c_str(), 0);
    ::close(lock_);
  }
  Staging(const Staging&) = delete;
  Staging& operator=(const Staging&) = delete;
  const std::string& path() const { return path_; }
  int folder() const { return folder_.get(); }

 private:
  int target_;
  const TreeRemover& remover_;
  std::string path_, name_, lockName_;
  Descriptor folder_;
  int lock_ = -1;
};

// Staging folders of installers that died (their lock is free, or gone):
// restored and removed. Folders of running installers are left alone.
void recoverAbandonedStaging(int target, const std::string& targetPath, const TreeRemover& remover) {
  std::vector<std::string> names;
  listFolder(target, names);
  names.erase(std::remove_if(names.begin(), names.end(),
                             [](const std::string& name) { return name.rfind(kStagingPrefix, 0) != 0; }),
              names.end());
  auto isLock = [](const std::string& name) {
    return name.size() > kLockSuffix.size() && name.compare(name.size() - kLockSuffix.size(), kLockSuffix.size(), kLockSuffix) == 0;
  };
  for (const auto& name : names) {
    if (isLock(name)) {
      Descriptor lock(::openat(target, name.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
      if (!lock) continue;
      if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) {
        restoreAndRemove(target, targetPath, name.substr(0, name.size() - kLockSuffix.size()), remover);
        ::unlinkat(target, name.c_str(), 0);
      }
      // Closed: its installer is running, or it is cleared up now.
    } else if (std::find(names.begin(), names.end(), name + std::string(kLockSuffix)) == names.end()) {
      // A folder without its lock: the lock is made first and removed last,
      // so no running installer owns it.
      restoreAndRemove(target, targetPath, name, remover);
    }
  }
}

// Runs the extraction inside the staging folder, so that libarchive's own
// checks against absolute paths, ".." and symbolic links apply relative to
// it. The program is single-threaded; the previous directory comes back.
class WorkingDirectory {
 public:
  WorkingDirectory(int folder, const std::string& path) {
    saved_ = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (saved_ < 0) throw PayloadError(errnoText("cannot note the working folder", errno));
    if (::fchdir(folder) != 0) {
      int error = errno;
      ::close(saved_);
      throw PayloadError(errnoText(path, error));
    }
  }
  ~WorkingDirectory() {
    if (::fchdir(saved_) != 0) std::perror("installer: cannot return to the working folder");
    ::close(saved_);
  }
  WorkingDirectory(const WorkingDirectory&) = delete;
  WorkingDirectory& operator=(const WorkingDirectory&) = delete;

 private:
  int saved_ = -1;
};

// Extracts `archivePath` below the working directory.
void extract(const std::string& archivePath) {
  std::unique_ptr<archive, ReadFree> in(archive_read_new());
  std::unique_ptr<archive, WriteFree> out(archive_write_disk_new());
  if (!in || !out) throw PayloadError("out of memory");
  archive_read_support_filter_gzip(in.get());
  archive_read_support_format_tar(in.get());  // pax, ustar and their relatives
  if (archive_read_open_filename(in.get(), archivePath.c_str(), 64 * 1024) != ARCHIVE_OK) {
    throw PayloadError(archivePath + ": " + archiveError(in.get()));
  }
  archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME |
                                                ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                ARCHIVE_EXTRACT_SECURE_NOABSOLUTEPATHS);
  const std::string damaged = archivePath + ": damaged payload: ";
  std::map<std::string, mode_t> extracted;
  for (bool first = true;; first = false) {
    archive_entry* entry = nullptr;
    int r = archive_read_next_header(in.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN) throw PayloadError(damaged + archiveError(in.get()));
    if (first && archive_filter_code(in.get(), 0) != ARCHIVE_FILTER_GZIP) {
      throw PayloadError(archivePath + ": the payload is not gzip-compressed");
    }

    std::string path, why;
    if (!platform::safeArchivePath(archive_entry_pathname(entry), path, why)) throw PayloadError(why);
    mode_t type = archive_entry_filetype(entry);
    const char* hardlink = archive_entry_hardlink(entry);
    if (path.empty()) {
      if (type == AE_IFDIR && hardlink == nullptr) continue;  // "./" itself
      throw PayloadError("the payload's root is not a folder");
    }
    if (hardlink != nullptr) {
      // Only to a file extracted before: never to anything outside.
      std::string target;
      if (!platform::safeArchivePath(hardlink, target, why)) throw PayloadError(why);
      auto found = extracted.find(target);
      if (found == extracted.end() || found->second != AE_IFREG) {
        throw PayloadError(path + ": hard link to something that is not a file of the payload");
      }
      archive_entry_set_hardlink(entry, target.c_str());
      type = AE_IFREG;
    } else if (type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK) {
      throw PayloadError(path + ": device, pipe or socket in the payload");
    }
    extracted[path] = type;

    archive_entry_set_pathname(entry, path.c_str());
    archive_entry_set_perm(entry, archive_entry_perm(entry) & 0777);  // no set-id or sticky bits
    if (archive_write_header(out.get(), entry) < ARCHIVE_WARN) throw PayloadError(path + ": " + archiveError(out.get()));
    for (;;) {
      const void* data = nullptr;
      size_t size = 0;
      la_int64_t offset = 0;
      r = archive_read_data_block(in.get(), &data, &size, &offset);
      if (r == ARCHIVE_EOF) break;
      if (r < ARCHIVE_WARN) throw PayloadError(damaged + archiveError(in.get()));
      if (archive_write_data_block(out.get(), data, size, offset) < ARCHIVE_WARN) {
        throw PayloadError(path + ": " + archiveError(out.get()));
      }
    }
    if (archive_write_finish_entry(out.get()) < ARCHIVE_WARN) throw PayloadError(path + ": " + archiveError(out.get()));
  }
  // Folders get their final modes and times only now.
  if (archive_write_close(out.get()) != ARCHIVE_OK) throw PayloadError(archiveError(out.get()));
  if (archive_read_close(in.get()) != ARCHIVE_OK) throw PayloadError(damaged + archiveError(in.get()));
}

std::vector<std::string> topLevelItems(int folder, const std::string& path) {
  std::vector<std::string> names;
  if (!listFolder(folder, names)) throw PayloadError(errnoText(path, errno));
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

PayloadInstaller::PayloadInstaller(Rename rename, OpeningFolder openingFolder)
    : rename_(std::move(rename)), openingFolder_(std::move(openingFolder)) {
  if (!rename_) rename_ = [](const std::string& from, const std::string& to) { return ::rename(from.c_str(), to.c_str()); };
}

std::vector<std::string> PayloadInstaller::install(const std::string& archiveGiven, const std::string& targetGiven) {
  // Absolute, as the extraction runs in another working folder.
  std::error_code ec;
  const std::string archivePath = std::filesystem::absolute(archiveGiven, ec).string();
  if (ec) throw PayloadError(archiveGiven + ": " + ec.message());
  const std::string targetFolder = std::filesystem::absolute(targetGiven, ec).string();
  if (ec) throw PayloadError(targetGiven + ": " + ec.message());
  struct stat st {};
  if (::stat(archivePath.c_str(), &st) != 0) throw PayloadError(errnoText(archivePath, errno));
  if (!S_ISREG(st.st_mode)) throw PayloadError(archivePath + ": not a file");
  std::filesystem::create_directories(targetFolder, ec);
  if (ec) throw PayloadError(targetFolder + ": " + ec.message());

  // The target as given, links and all; everything below it is reached
  // from this descriptor.
  Descriptor target(::open(targetFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!target) throw PayloadError(errnoText(targetFolder, errno));
  TreeRemover remover(openingFolder_);
  recoverAbandonedStaging(target.get(), targetFolder, remover);
  Staging staging(target.get(), targetFolder, remover);
  const std::string payload = staging.path() + "/payload";
  const std::string aside = staging.path() + "/replaced";
  if (::mkdirat(staging.folder(), "payload", 0700) != 0 || ::mkdirat(staging.folder(), "replaced", 0700) != 0) {
    throw PayloadError(errnoText(staging.path(), errno));
  }
  Descriptor payloadFolder = openFolderAt(staging.folder(), "payload");
  Descriptor asideFolder = openFolderAt(staging.folder(), "replaced");
  if (!payloadFolder || !asideFolder) throw PayloadError(errnoText(staging.path(), errno));
  {
    WorkingDirectory inside(payloadFolder.get(), payload);
    extract(archivePath);
  }
  auto items = topLevelItems(payloadFolder.get(), payload);
  if (items.empty()) throw PayloadError(archivePath + ": the payload is empty");

  struct Move {
    std::string name;
    bool replaced;
  };
  std::vector<Move> done;
  auto undo = [&] {
    // Newest first; each new item goes back to staging, each old one home.
    for (auto it = done.rbegin(); it != done.rend(); ++it) {
      const char* name = it->name.c_str();
      if (::renameat(target.get(), name, payloadFolder.get(), name) != 0) {
        remover.remove(target.get(), it->name, targetFolder + "/" + it->name);
      }
      if (it->replaced) ::renameat(asideFolder.get(), name, target.get(), name);
    }
  };
  for (const auto& name : items) {
    const std::string dest = targetFolder + "/" + name;
    const std::string old = aside + "/" + name;
    bool replaced = existsAt(target.get(), name);
    if (replaced && rename_(dest, old) != 0) {
      int error = errno;
      undo();
      throw PayloadError(errnoText("cannot move the installed " + dest + " aside", error));
    }
    if (rename_(payload + "/" + name, dest) != 0) {
      int error = errno;
      if (replaced) ::renameat(asideFolder.get(), name.c_str(), target.get(), name.c_str());
      undo();
      throw PayloadError(errnoText("cannot move " + name + " into " + targetFolder, error));
    }
    done.push_back({name, replaced});
  }
  return items;
}

}  // namespace installer
