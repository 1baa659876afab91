#pragma once

// For the fuzz targets whose code under test works on files: a private
// folder per process, a cap on the size of any file written, removal of
// what the code left, and a bound on what an archive may expand to.

#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

// Names in the open folder, without "." and "..", sorted; nothing readable
// gives an empty list and `ok` false.
inline std::vector<std::string> namesIn(int folderFd, bool& ok) {
  std::vector<std::string> names;
  ok = false;
  int copy = ::fcntl(folderFd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return names;
  DIR* dir = ::fdopendir(copy);
  if (dir == nullptr) {
    ::close(copy);
    return names;
  }
  ::rewinddir(dir);
  while (dirent* d = ::readdir(dir)) {
    std::string_view name(d->d_name);
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  ok = true;
  return names;
}

inline std::vector<std::string> namesIn(const std::string& folder) {
  std::vector<std::string> names;
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return names;
  bool ok = false;
  names = namesIn(fd, ok);
  ::close(fd);
  return names;
}

// The working folder, to see that the code under test gave it back.
inline std::string workingFolder() {
  std::vector<char> buffer(PATH_MAX + 1);
  return ::getcwd(buffer.data(), buffer.size()) != nullptr ? std::string(buffer.data()) : std::string();
}

// Removes the tree at `path` (a folder or anything else) without following
// symbolic links, giving folders owner rights first. It holds two
// descriptors at most and no paths below `path`, so that trees deeper than
// the descriptor limit or longer than PATH_MAX go too. False when anything
// stayed.
inline bool removeTree(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT;
  if (!S_ISDIR(st.st_mode)) return ::unlink(path.c_str()) == 0;
  ::chmod(path.c_str(), 0700);
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  std::vector<std::string> below;  // the names from `path` down to fd's folder
  // Each step enters a folder or removes one: bounded by twice their number.
  for (long step = 0; step < 100'000'000; ++step) {
    bool ok = false;
    std::string subfolder;
    for (const auto& name : namesIn(fd, ok)) {
      struct stat child {};
      if (::fstatat(fd, name.c_str(), &child, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (S_ISDIR(child.st_mode)) {
        if (subfolder.empty()) subfolder = name;
      } else {
        ::unlinkat(fd, name.c_str(), 0);
      }
    }
    if (!ok) break;
    if (!subfolder.empty()) {
      ::fchmodat(fd, subfolder.c_str(), 0700, 0);
      int inner = ::openat(fd, subfolder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (inner < 0) break;
      ::close(fd);
      fd = inner;
      below.push_back(subfolder);
      continue;
    }
    if (below.empty()) {
      ::close(fd);
      return ::rmdir(path.c_str()) == 0;
    }
    int parent = ::openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    if (parent < 0) return false;
    fd = parent;
    if (::unlinkat(fd, below.back().c_str(), AT_REMOVEDIR) != 0) break;
    below.pop_back();
  }
  ::close(fd);
  return false;
}

// A folder of this process's own, made once under TMPDIR (else /tmp; a
// memory file system there speeds the runs up a lot) and removed with its
// contents when the process exits normally. Every file
// the process writes from then on is capped at `maxFileBytes`: a write past
// it fails with EFBIG (SIGXFSZ is ignored) instead of filling the disk.
inline const std::string& privateFolder(const char* tag, rlim_t maxFileBytes) {
  static const std::string folder = [&] {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/tsl-fuzz-" + tag + ".XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_FSIZE, &limit) != 0) std::abort();
    if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > maxFileBytes) limit.rlim_cur = maxFileBytes;
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) std::abort();
    return pattern;
  }();
  static const bool cleanup = [] { return std::atexit([] { removeTree(folder); }) == 0; }();
  (void)cleanup;
  return folder;
}

// Writes the parts one after another to a new file at `path` (replacing
// what was there), then extends it with zeros to `minSize` bytes.
inline bool writeParts(const std::string& path, const std::vector<std::string_view>& parts, off_t minSize = 0) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = true;
  off_t size = 0;
  for (auto part : parts) {
    while (ok && !part.empty()) {
      ssize_t n = ::write(fd, part.data(), part.size());
      if (n <= 0) {
        ok = errno == EINTR && n < 0;
        continue;
      }
      part.remove_prefix(static_cast<std::size_t>(n));
      size += n;
    }
  }
  if (ok && size < minSize) ok = ::ftruncate(fd, minSize) == 0;
  return ::close(fd) == 0 && ok;
}

// Whether reading the archive `path` with `in` (its formats and filters
// chosen, not yet open) gives at most `maxEntries` entries and `maxBytes` of
// data: read once the way the code under test will, so that an input that
// would expand past the bounds can be skipped. Frees `in`.
inline bool expandsWithin(archive* in, const std::string& path, std::uint64_t maxBytes, std::size_t maxEntries) {
  if (in == nullptr) return false;
  bool within = true;
  if (archive_read_open_filename(in, path.c_str(), 64 * 1024) == ARCHIVE_OK) {
    std::uint64_t total = 0;
    // Entries and blocks, empty ones too, count against the bounds, so
    // both loops end.
    for (std::size_t entries = 0; within; ++entries) {
      archive_entry* entry = nullptr;
      int r = archive_read_next_header(in, &entry);
      if (r == ARCHIVE_EOF || r < ARCHIVE_WARN) break;
      within = entries < maxEntries;
      for (std::uint64_t blocks = 0; within; ++blocks) {
        const void* block = nullptr;
        std::size_t size = 0;
        la_int64_t offset = 0;
        r = archive_read_data_block(in, &block, &size, &offset);
        if (r == ARCHIVE_EOF || r < ARCHIVE_WARN) break;
        total += size;
        within = total <= maxBytes && blocks <= maxBytes;
      }
    }
  }
  archive_read_free(in);
  return within;
}
