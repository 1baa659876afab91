#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/random.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string_view>

#include "platform/Environment.h"
#include "platform/FileManager.h"

// NOTE on what a copy keeps: contents, permission bits (set-id bits too) and
// access/modification times of files, folders and links; links stay links.
// Owners, extended attributes and hard-link sharing inside a tree are not
// kept, as for any copy an ordinary user makes.
//
// NOTE on moves between volumes: the source is removed only after the copy
// took the target's name. When that removal fails, the move reports failure
// and both stay (the complete copy at the target, what is left of the
// source where it was): losing the only complete copy is never an option.

namespace platform {
namespace {

// ---- small helpers ----

// Runs `action` with errno saved, so that clean-up after a failure leaves
// errno describing that failure.
template <class Action>
void keepingErrno(Action action) {
  int saved = errno;
  action();
  errno = saved;
}

bool fail(int error) {
  errno = error;
  return false;
}

std::string withoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// Folder part of a path ("." for a bare name, "/" for an item of "/").
std::string dirName(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string baseName(const std::string& path) {
  auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string join(const std::string& dir, std::string_view leaf) {
  std::string out = dir;
  if (out.empty() || out.back() != '/') out += '/';
  out += leaf;
  return out;
}

bool lstatPath(const std::string& path, struct stat& st) { return ::lstat(path.c_str(), &st) == 0; }

bool exists(const std::string& path) {
  struct stat st {};
  return lstatPath(path, st);
}

// Random letters for hidden names that nobody else should pick.
std::string randomSuffix() {
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  unsigned char bytes[8];
  if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
    // No entropy source: still different per call within the process.
    static unsigned long counter = 0;
    unsigned long value =
        static_cast<unsigned long>(::getpid()) * 1000003ul + ++counter + static_cast<unsigned long>(std::time(nullptr));
    for (auto& b : bytes) {
      b = static_cast<unsigned char>(value);
      value = value * 6364136223846793005ul + 1442695040888963407ul;
      b ^= static_cast<unsigned char>(value >> 33);
    }
  }
  std::string out;
  for (unsigned char b : bytes) out += kAlphabet[b % (sizeof kAlphabet - 1)];
  return out;
}

// A hidden name beside `target` ("<dir>/.<name>.<tag>-<random>"); the name is
// shortened so that the result stays a valid file name.
std::string hiddenNameBeside(const std::string& target, std::string_view tag) {
  std::string base = baseName(target);
  if (base.size() > 180) base.resize(180);
  return join(dirName(target), "." + base + "." + std::string(tag) + "-" + randomSuffix());
}

// rename() that never replaces: on file systems without the no-replace
// flag, a check first (the window left is the system's, not ours to close).
bool renameNoReplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  if (exists(to)) return fail(EEXIST);
  return ::rename(from.c_str(), to.c_str()) == 0;
}

// True when the directory `inner` (followed) is `outer` or lies below it.
bool isSameOrBelow(const std::string& inner, const struct stat& outer) {
  char resolved[PATH_MAX];
  if (::realpath(inner.c_str(), resolved) == nullptr) return false;
  std::string path = resolved;
  for (int depth = 0; depth < PATH_MAX; ++depth) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && st.st_dev == outer.st_dev && st.st_ino == outer.st_ino) return true;
    if (path == "/") return false;
    path = dirName(path);
  }
  return false;
}

// ---- removal ----

bool removeTreeAt(int parentFd, const char* name, bool takeOwnerRights);

// Removes the contents of the open folder `fd` (closed here).
bool removeContents(int fd, bool takeOwnerRights) {
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    keepingErrno([&] { ::close(fd); });
    return false;
  }
  bool ok = true;
  int firstError = 0;
  // Entries removed during the walk do not disturb readdir; a second pass
  // is not needed. Keep going after a failure so as much as possible goes,
  // but report the first failure.
  while (true) {
    errno = 0;
    dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      if (errno != 0 && ok) {
        ok = false;
        firstError = errno;
      }
      break;
    }
    std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    if (!removeTreeAt(::dirfd(dir), entry->d_name, takeOwnerRights) && ok) {
      ok = false;
      firstError = errno;
    }
  }
  ::closedir(dir);
  if (!ok) errno = firstError;
  return ok;
}

// Removes `name` in `parentFd` and, for a folder, everything in it; links
// are removed, never followed. `takeOwnerRights` gives folders of our own
// making back the rights a copy gave them, so they can be emptied.
bool removeTreeAt(int parentFd, const char* name, bool takeOwnerRights) {
  struct stat st {};
  if (::fstatat(parentFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (!S_ISDIR(st.st_mode)) return ::unlinkat(parentFd, name, 0) == 0;
  if (takeOwnerRights && (st.st_mode & S_IRWXU) != S_IRWXU) {
    ::fchmodat(parentFd, name, (st.st_mode & 07777) | S_IRWXU, 0);
  }
  int fd = ::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  if (!removeContents(fd, takeOwnerRights)) return false;
  return ::unlinkat(parentFd, name, AT_REMOVEDIR) == 0;
}

bool removeTree(const std::string& path, bool takeOwnerRights) {
  return removeTreeAt(AT_FDCWD, path.c_str(), takeOwnerRights);
}

// ---- copying ----

// Copies all data of `in` to `out` (both at offset 0). The in-kernel ways
// first; a plain loop where they are refused (across some file systems, or
// for special files).
bool copyData(int in, int out) {
  constexpr std::size_t kChunk = std::size_t{1} << 30;
  bool rangeOk = true;
  bool anyCopied = false;
  while (rangeOk) {
    ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, kChunk, 0);
    if (n > 0) {
      anyCopied = true;
      continue;
    }
    if (n == 0) return true;
    if (errno == EINTR) continue;
    if (anyCopied) return false;
    if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP && errno != EPERM &&
        errno != EBADF) {
      return false;
    }
    rangeOk = false;
  }
  bool sendOk = true;
  while (sendOk) {
    ssize_t n = ::sendfile(out, in, nullptr, kChunk);
    if (n > 0) {
      anyCopied = true;
      continue;
    }
    if (n == 0) return true;
    if (errno == EINTR) continue;
    if (anyCopied) return false;
    if (errno != EINVAL && errno != ENOSYS) return false;
    sendOk = false;
  }
  static constexpr std::size_t kBuffer = 1 << 20;
  std::string buffer(kBuffer, '\0');
  while (true) {
    ssize_t n = ::read(in, buffer.data(), kBuffer);
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(out, buffer.data() + done, static_cast<std::size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      done += w;
    }
  }
}

void setLinkTimes(const std::string& path, const struct stat& st) {
  const timespec times[2] = {st.st_atim, st.st_mtim};
  ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);  // best effort: not all file systems keep them
}

// Data, mode and times of the regular file `from` into the open, empty `out`.
bool fillFile(const std::string& from, const struct stat& st, int out) {
  int in = ::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (in < 0) return false;
  struct stat opened {};
  // The item may have been swapped since it was looked at.
  if (::fstat(in, &opened) != 0) {
    keepingErrno([&] { ::close(in); });
    return false;
  }
  if (!S_ISREG(opened.st_mode) || opened.st_ino != st.st_ino || opened.st_dev != st.st_dev) {
    ::close(in);
    return fail(EAGAIN);
  }
  ::posix_fadvise(in, 0, 0, POSIX_FADV_SEQUENTIAL);
  bool ok = copyData(in, out);
  keepingErrno([&] { ::close(in); });
  if (!ok) return false;
  if (::fchmod(out, st.st_mode & 07777) != 0) return false;
  const timespec times[2] = {opened.st_atim, opened.st_mtim};
  return ::futimens(out, times) == 0;
}

bool copyAt(const std::string& from, const std::string& to, bool* made = nullptr);

// Copies every entry of the folder `from` into the existing folder `to`,
// then gives `to` the mode and times of `from` (last, as adding entries
// changes the times and a read-only mode would stop the adding).
bool fillFolder(const std::string& from, const struct stat& st, const std::string& to) {
  DIR* dir = ::opendir(from.c_str());
  if (dir == nullptr) return false;
  while (true) {
    errno = 0;
    dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      if (errno != 0) {
        keepingErrno([&] { ::closedir(dir); });
        return false;
      }
      break;
    }
    std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    if (!copyAt(join(from, name), join(to, name))) {
      keepingErrno([&] { ::closedir(dir); });
      return false;
    }
  }
  ::closedir(dir);
  if (::chmod(to.c_str(), st.st_mode & 07777) != 0) return false;
  const timespec times[2] = {st.st_atim, st.st_mtim};
  return ::utimensat(AT_FDCWD, to.c_str(), times, 0) == 0;
}

// Makes `to` (which must not exist) a copy of the item `from`, not
// following `from` when it is a link. On failure the caller removes `to`
// when `*made` (set once `to` was created) says it is ours.
bool copyAt(const std::string& from, const std::string& to, bool* made) {
  bool ignored = false;
  if (made == nullptr) made = &ignored;
  struct stat st {};
  if (!lstatPath(from, st)) return false;
  if (S_ISREG(st.st_mode)) {
    int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out < 0) return false;
    *made = true;
    bool ok = fillFile(from, st, out);
    if (::close(out) != 0 && ok) return false;
    return ok;
  }
  if (S_ISDIR(st.st_mode)) {
    if (::mkdir(to.c_str(), 0700) != 0) return false;
    *made = true;
    return fillFolder(from, st, to);
  }
  if (S_ISLNK(st.st_mode)) {
    std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1, '\0');
    ssize_t n = ::readlink(from.c_str(), target.data(), target.size());
    if (n < 0) return false;
    if (static_cast<std::size_t>(n) >= target.size()) return fail(EAGAIN);  // grew meanwhile
    target.resize(static_cast<std::size_t>(n));
    if (::symlink(target.c_str(), to.c_str()) != 0) return false;
    *made = true;
    setLinkTimes(to, st);
    return true;
  }
  // Pipes, sockets and device nodes: a node of the same kind (devices only
  // for those allowed to make them).
  if (::mknod(to.c_str(), st.st_mode, st.st_rdev) != 0) return false;
  *made = true;
  ::chmod(to.c_str(), st.st_mode & 07777);
  setLinkTimes(to, st);
  return true;
}

// Copies `from` to a fresh hidden name beside `target` and gives that name;
// nothing is left behind on failure.
std::optional<std::string> copyBeside(const std::string& from, const std::string& target) {
  struct stat st {};
  if (!lstatPath(from, st)) return std::nullopt;
  if (S_ISDIR(st.st_mode) && isSameOrBelow(dirName(target), st)) {
    errno = EINVAL;  // a folder cannot hold a copy of itself
    return std::nullopt;
  }
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string temp = hiddenNameBeside(target, "copy");
    bool made = false;
    if (copyAt(from, temp, &made)) return temp;
    if (!made && errno == EEXIST) continue;  // the name was someone else's
    // Only what we made goes: a name taken by someone else is theirs.
    if (made) keepingErrno([&] { removeTree(temp, true); });
    return std::nullopt;
  }
  errno = EEXIST;
  return std::nullopt;
}

class LinuxFileManager final : public FileManager {
 public:
  explicit LinuxFileManager(std::string trashDir) : trashDir_(std::move(trashDir)) {}

  bool copyItem(const std::string& fromIn, const std::string& toIn) override {
    std::string from = withoutTrailingSlashes(fromIn);
    std::string to = withoutTrailingSlashes(toIn);
    struct stat st {};
    if (!lstatPath(from, st)) return false;
    if (exists(to)) return fail(EEXIST);
    auto temp = copyBeside(from, to);
    if (!temp) return false;
    if (renameNoReplace(*temp, to)) return true;
    keepingErrno([&] { removeTree(*temp, true); });
    return false;
  }

  bool moveItem(const std::string& fromIn, const std::string& toIn) override {
    std::string from = withoutTrailingSlashes(fromIn);
    std::string to = withoutTrailingSlashes(toIn);
    struct stat st {};
    if (!lstatPath(from, st)) return false;
    if (exists(to)) return fail(EEXIST);
    if (renameNoReplace(from, to)) return true;
    if (errno != EXDEV) return false;
    auto temp = copyBeside(from, to);
    if (!temp) return false;
    if (!renameNoReplace(*temp, to)) {
      keepingErrno([&] { removeTree(*temp, true); });
      return false;
    }
    return removeTree(from, false);  // on failure both stay; see the note at the top
  }

  bool replaceItem(const std::string& fromIn, const std::string& toIn) override {
    std::string from = withoutTrailingSlashes(fromIn);
    std::string to = withoutTrailingSlashes(toIn);
    struct stat src {};
    struct stat dst {};
    if (!lstatPath(from, src)) return false;
    if (!lstatPath(to, dst)) {
      if (errno != ENOENT) return false;
      return ::rename(from.c_str(), to.c_str()) == 0;
    }
    if (src.st_dev == dst.st_dev && src.st_ino == dst.st_ino) return true;  // already in place
    if (!S_ISDIR(src.st_mode) && !S_ISDIR(dst.st_mode)) return ::rename(from.c_str(), to.c_str()) == 0;
    // A folder is involved: rename cannot replace a non-empty folder or
    // change an item's kind, so the old item steps aside first.
    std::string aside;
    bool asideDone = false;
    for (int attempt = 0; attempt < 100 && !asideDone; ++attempt) {
      aside = hiddenNameBeside(to, "old");
      if (renameNoReplace(to, aside)) {
        asideDone = true;
      } else if (errno != EEXIST) {
        return false;
      }
    }
    if (!asideDone) return false;
    if (::rename(from.c_str(), to.c_str()) != 0) {
      keepingErrno([&] { ::rename(aside.c_str(), to.c_str()); });
      return false;
    }
    // The replacement is complete; what cannot be removed of the old item
    // stays under its hidden name rather than failing a done replacement.
    // The old item is being discarded, so read-only folders in it are
    // opened up to empty them.
    removeTree(aside, true);
    return true;
  }

  bool copyItemsInto(const std::vector<std::string>& items, const std::string& folder) override {
    auto targets = targetsIn(items, folder);
    if (!targets) return false;
    for (std::size_t i = 0; i < items.size(); ++i) {
      const std::string& target = (*targets)[i];
      struct stat src {};
      struct stat dst {};
      if (!lstatPath(items[i], src)) return false;
      if (lstatPath(target, dst) && src.st_dev == dst.st_dev && src.st_ino == dst.st_ino) continue;
      auto temp = copyBeside(items[i], target);
      if (!temp) return false;
      if (!replaceItem(*temp, target)) {
        keepingErrno([&] { removeTree(*temp, true); });
        return false;
      }
    }
    return true;
  }

  bool moveItemsInto(const std::vector<std::string>& items, const std::string& folder) override {
    auto targets = targetsIn(items, folder);
    if (!targets) return false;
    for (std::size_t i = 0; i < items.size(); ++i) {
      const std::string& item = items[i];
      const std::string& target = (*targets)[i];
      if (!exists(target)) {
        if (!moveItem(item, target)) return false;
        continue;
      }
      if (replaceItem(item, target)) continue;
      if (errno != EXDEV) return false;
      auto temp = copyBeside(item, target);
      if (!temp) return false;
      if (!replaceItem(*temp, target)) {
        keepingErrno([&] { removeTree(*temp, true); });
        return false;
      }
      if (!removeTree(withoutTrailingSlashes(item), false)) return false;  // both stay, as for moveItem
    }
    return true;
  }

  std::string trashFilesFolder() override {
    if (!ensurePrivateFolder(trashDir_) || !ensurePrivateFolder(join(trashDir_, "files")) ||
        !ensurePrivateFolder(join(trashDir_, "info"))) {
      return {};
    }
    return join(trashDir_, "files");
  }

  bool trashItem(const std::string& pathIn, const std::string& nameInTrash) override {
    if (nameInTrash.empty() || nameInTrash == "." || nameInTrash == ".." ||
        nameInTrash.find('/') != std::string::npos || nameInTrash.find('\0') != std::string::npos) {
      return fail(EINVAL);
    }
    std::string path = withoutTrailingSlashes(pathIn);
    struct stat st {};
    if (!lstatPath(path, st)) return false;
    auto original = absoluteLocation(path);
    if (!original) return false;
    std::string files = trashFilesFolder();
    if (files.empty()) return false;
    std::string target = join(files, nameInTrash);
    std::string info = join(join(trashDir_, "info"), nameInTrash + ".trashinfo");
    if (exists(target)) return fail(EEXIST);

    // The record first, made exclusively: it is what reserves the name
    // against other trashers.
    int fd = ::open(info.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    std::string text = "[Trash Info]\nPath=" + escapePath(*original) + "\nDeletionDate=" + localNow() + "\n";
    bool written = writeAll(fd, text);
    if (::close(fd) != 0) written = false;
    if (!written) {
      keepingErrno([&] { ::unlink(info.c_str()); });
      return false;
    }
    if (moveItem(path, target)) return true;
    // Keep the record whenever the item did reach the trash (a move between
    // volumes whose clean-up of the source failed).
    keepingErrno([&] {
      if (!exists(target)) ::unlink(info.c_str());
    });
    return false;
  }

 private:
  // Each item's target in `folder`; nothing (and errno set) when the folder
  // is not a directory, an item is missing, has no name, or the folder lies
  // inside an item that is a folder.
  static std::optional<std::vector<std::string>> targetsIn(const std::vector<std::string>& items,
                                                           const std::string& folder) {
    struct stat dir {};
    if (::stat(folder.c_str(), &dir) != 0) return std::nullopt;
    if (!S_ISDIR(dir.st_mode)) {
      errno = ENOTDIR;
      return std::nullopt;
    }
    std::vector<std::string> targets;
    for (const std::string& itemIn : items) {
      std::string item = withoutTrailingSlashes(itemIn);
      struct stat st {};
      if (!lstatPath(item, st)) return std::nullopt;
      std::string name = baseName(item);
      if (name.empty() || name == "." || name == ".." || item == "/") {
        errno = EINVAL;
        return std::nullopt;
      }
      if (S_ISDIR(st.st_mode) && isSameOrBelow(folder, st)) {
        errno = EINVAL;
        return std::nullopt;
      }
      targets.push_back(join(folder, name));
    }
    return targets;
  }

  static bool ensurePrivateFolder(const std::string& dir) {
    struct stat st {};
    if (::stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode) || fail(ENOTDIR);
    if (errno != ENOENT) return false;
    std::string parent = dirName(dir);
    if (parent != dir && parent != "." && parent != "/" && !ensurePrivateFolder(parent)) return false;
    if (::mkdir(dir.c_str(), 0700) == 0) return true;
    return errno == EEXIST && ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  }

  // The item's absolute path, its folder resolved (the item itself is not
  // followed: a trashed link is the link).
  static std::optional<std::string> absoluteLocation(const std::string& path) {
    char resolved[PATH_MAX];
    if (::realpath(dirName(path).c_str(), resolved) == nullptr) return std::nullopt;
    return join(resolved, baseName(path));
  }

  // The trash records keep paths URL-escaped: every byte outside the
  // unreserved characters and '/' becomes %XX.
  static std::string escapePath(const std::string& path) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : path) {
      bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                   std::string_view("-_.~/!*'()").find(static_cast<char>(c)) != std::string_view::npos;
      if (plain) {
        out += static_cast<char>(c);
      } else {
        out += '%';
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
      }
    }
    return out;
  }

  static std::string localNow() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char text[32];
    std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    return std::string(text, n);
  }

  static bool writeAll(int fd, const std::string& text) {
    for (std::size_t done = 0; done < text.size();) {
      ssize_t n = ::write(fd, text.data() + done, text.size() - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

  std::string trashDir_;
};

}  // namespace

bool removeTreeBelow(int parentFd, const std::string& name) { return removeTreeAt(parentFd, name.c_str(), false); }

std::unique_ptr<FileManager> makeFileManager(const Environment& env) {
  return std::make_unique<LinuxFileManager>(join(env.applicationSupportDir(), "Trash"));
}

}  // namespace platform
