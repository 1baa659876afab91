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

// Removes a tree without following symbolic links, giving folders back the
// owner's permissions first: a payload may hold read-only folders.
void removeTree(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    ::chmod(path.c_str(), (st.st_mode & 07777) | S_IRWXU);
    if (DIR* dir = ::opendir(path.c_str())) {
      std::vector<std::string> children;
      while (dirent* e = ::readdir(dir)) {
        std::string name = e->d_name;
        if (name != "." && name != "..") children.push_back(path + "/" + name);
      }
      ::closedir(dir);
      for (const auto& child : children) removeTree(child);
    }
    ::rmdir(path.c_str());
  } else {
    ::unlink(path.c_str());
  }
}

constexpr const char* kStagingPrefix = ".installer-staging-";
constexpr std::string_view kLockSuffix = ".lock";

// Items moved aside into `staging` whose replacement never arrived go back
// home; then the folder goes.
void restoreAndRemove(const std::string& target, const std::string& staging) {
  const std::string aside = staging + "/replaced";
  if (DIR* dir = ::opendir(aside.c_str())) {
    std::vector<std::string> items;
    while (dirent* e = ::readdir(dir)) {
      std::string name = e->d_name;
      if (name != "." && name != "..") items.push_back(name);
    }
    ::closedir(dir);
    struct stat st {};
    for (const auto& item : items) {
      const std::string home = target + "/" + item;
      if (::lstat(home.c_str(), &st) != 0 && errno == ENOENT) ::rename((aside + "/" + item).c_str(), home.c_str());
    }
  }
  removeTree(staging);
}

// The staging folder, gone with this object whatever happens. Its lock
// file beside it ("<folder>.lock") is made and locked before the folder
// exists and removed after it, so that a later installation can tell the
// folder of a running installer from one left by an installer that died.
class Staging {
 public:
  explicit Staging(const std::string& target) {
    std::string pattern = target + "/" + kStagingPrefix + "XXXXXX" + std::string(kLockSuffix);
    lock_ = ::mkostemps(pattern.data(), static_cast<int>(kLockSuffix.size()), O_CLOEXEC);
    if (lock_ < 0) throw PayloadError(errnoText("cannot make a staging folder in " + target, errno));
    lockPath_ = pattern;
    path_ = pattern.substr(0, pattern.size() - kLockSuffix.size());
    if (::flock(lock_, LOCK_EX | LOCK_NB) != 0 || ::mkdir(path_.c_str(), 0700) != 0) {
      int error = errno;
      ::unlink(lockPath_.c_str());
      ::close(lock_);
      throw PayloadError(errnoText("cannot make a staging folder in " + target, error));
    }
  }
  ~Staging() {
    removeTree(path_);
    ::unlink(lockPath_.c_str());
    ::close(lock_);
  }
  Staging(const Staging&) = delete;
  Staging& operator=(const Staging&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::string lockPath_;
  int lock_ = -1;
};

// Staging folders of installers that died (their lock is free, or gone):
// restored and removed. Folders of running installers are left alone.
void recoverAbandonedStaging(const std::string& target) {
  std::vector<std::string> names;
  if (DIR* dir = ::opendir(target.c_str())) {
    while (dirent* e = ::readdir(dir)) {
      std::string name = e->d_name;
      if (name.rfind(kStagingPrefix, 0) == 0) names.push_back(name);
    }
    ::closedir(dir);
  }
  auto isLock = [](const std::string& name) {
    return name.size() > kLockSuffix.size() && name.compare(name.size() - kLockSuffix.size(), kLockSuffix.size(), kLockSuffix) == 0;
  };
  for (const auto& name : names) {
    const std::string path = target + "/" + name;
    if (isLock(name)) {
      int lock = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
      if (lock < 0) continue;
      if (::flock(lock, LOCK_EX | LOCK_NB) == 0) {
        restoreAndRemove(target, path.substr(0, path.size() - kLockSuffix.size()));
        ::unlink(path.c_str());
      }
      ::close(lock);  // its installer is running, or it is cleared up now
    } else if (std::find(names.begin(), names.end(), name + std::string(kLockSuffix)) == names.end()) {
      // A folder without its lock: the lock is made first and removed last,
      // so no running installer owns it.
      restoreAndRemove(target, path);
    }
  }
}

// Runs the extraction inside the staging folder, so that libarchive's own
// checks against absolute paths, ".." and symbolic links apply relative to
// it. The program is single-threaded; the previous directory comes back.
class WorkingDirectory {
 public:
  explicit WorkingDirectory(const std::string& path) {
    saved_ = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (saved_ < 0) throw PayloadError(errnoText("cannot note the working folder", errno));
    if (::chdir(path.c_str()) != 0) {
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

std::vector<std::string> topLevelItems(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) throw PayloadError(errnoText(folder, errno));
  while (dirent* e = ::readdir(dir)) {
    std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

PayloadInstaller::PayloadInstaller(Rename rename) : rename_(std::move(rename)) {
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

  recoverAbandonedStaging(targetFolder);
  Staging staging(targetFolder);
  const std::string payload = staging.path() + "/payload";
  const std::string aside = staging.path() + "/replaced";
  if (::mkdir(payload.c_str(), 0700) != 0 || ::mkdir(aside.c_str(), 0700) != 0) {
    throw PayloadError(errnoText(staging.path(), errno));
  }
  {
    WorkingDirectory inside(payload);
    extract(archivePath);
  }
  auto items = topLevelItems(payload);
  if (items.empty()) throw PayloadError(archivePath + ": the payload is empty");

  struct Move {
    std::string name;
    bool replaced;
  };
  std::vector<Move> done;
  auto undo = [&] {
    // Newest first; each new item goes back to staging, each old one home.
    for (auto it = done.rbegin(); it != done.rend(); ++it) {
      const std::string dest = targetFolder + "/" + it->name;
      if (::rename(dest.c_str(), (payload + "/" + it->name).c_str()) != 0) removeTree(dest);
      if (it->replaced) ::rename((aside + "/" + it->name).c_str(), dest.c_str());
    }
  };
  for (const auto& name : items) {
    const std::string dest = targetFolder + "/" + name;
    const std::string old = aside + "/" + name;
    bool replaced = exists(dest);
    if (replaced && rename_(dest, old) != 0) {
      int error = errno;
      undo();
      throw PayloadError(errnoText("cannot move the installed " + dest + " aside", error));
    }
    if (rename_(payload + "/" + name, dest) != 0) {
      int error = errno;
      if (replaced) ::rename(old.c_str(), dest.c_str());
      undo();
      throw PayloadError(errnoText("cannot move " + name + " into " + targetFolder, error));
    }
    done.push_back({name, replaced});
  }
  return items;
}

}  // namespace installer
