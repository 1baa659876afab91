/*
 * Turns a folder on disk into archive entries. writeTree walks the tree with libarchive's disk
 * reader and copies each entry's header into an already open writer, then a regular file's data in
 * 64 KiB blocks. writePaxArchive creates the target file exclusively, sets up a gzip'd
 * restricted-pax writer on its descriptor and lets writeTree fill it, then closes the writer and
 * syncs and closes the file. The optional filter sees each entry after its type is checked and
 * before its name is made relative and its header written. Any failure returns at once, and
 * writePaxArchive then removes the half-written file.
 */
#include "TreeArchive.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

namespace hdiutil {
namespace {

// Size of the buffer that each regular file's data passes through between reader and writer.
constexpr size_t kBlock = 64 * 1024;

// Deleters for unique_ptr, so each libarchive handle is released on every early return.
struct ReadFree {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteFree {
  void operator()(archive* a) const { archive_write_free(a); }
};
struct EntryFree {
  void operator()(archive_entry* e) const { archive_entry_free(e); }
};

// libarchive may have no message for a failure; the fixed text keeps Outcome errors from being
// empty.
std::string archiveError(archive* a) {
  const char* text = archive_error_string(a);
  return text != nullptr ? text : "unknown error";
}

}  // namespace

Outcome writeTree(archive* out, const std::string& source, const EntryFilter& filter) {
  std::unique_ptr<archive, ReadFree> disk(archive_read_disk_new());
  if (!disk) return Outcome::failure("out of memory");
  // Symbolic links are reported as links rather than followed, so their targets never enter the
  // archive.
  archive_read_disk_set_symlink_physical(disk.get());
  // Extended attributes, ACLs and file flags are not read, so only names, modes, data and link
  // targets reach the entries.
  archive_read_disk_set_behavior(disk.get(),
                                 ARCHIVE_READDISK_NO_XATTR | ARCHIVE_READDISK_NO_ACL | ARCHIVE_READDISK_NO_FFLAGS);
  if (archive_read_disk_open(disk.get(), source.c_str()) != ARCHIVE_OK) {
    return Outcome::failure(source + ": " + archiveError(disk.get()));
  }
  // Every walked path must start with this prefix, and dropping its length gives the name relative
  // to source: source "/a/b" and entry "/a/b/c/d" give "c/d". The "/" case avoids a doubled slash.
  std::string prefix = source == "/" ? "/" : source + "/";
  std::vector<char> buffer(kBlock);
  for (;;) {
    // A fresh entry for each round, freed at the end of the round or on return.
    std::unique_ptr<archive_entry, EntryFree> entry(archive_entry_new());
    int r = archive_read_next_header2(disk.get(), entry.get());
    if (r == ARCHIVE_EOF) break;
    // ARCHIVE_WARN is let through; only worse codes stop the walk.
    if (r < ARCHIVE_WARN) return Outcome::failure(archiveError(disk.get()));
    std::string full = archive_entry_pathname(entry.get());
    mode_t type = archive_entry_filetype(entry.get());
    // Descending must be asked for on each directory, the source itself included, before it is
    // skipped; otherwise the walk would not go below that level.
    if (type == AE_IFDIR) archive_read_disk_descend(disk.get());
    // The root of the walk comes back as an entry too, but it is not written.
    if (full == source) continue;
    if (!full.starts_with(prefix)) return Outcome::failure(full + ": not below " + source);
    if (type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK) {
      return Outcome::failure(full + ": a device, pipe or socket cannot go into an archive");
    }
    std::string relative = full.substr(prefix.size());
    if (filter) {
      if (auto verdict = filter(entry.get(), relative, full); !verdict.ok) return verdict;
    }
    archive_entry_set_pathname(entry.get(), relative.c_str());
    if (archive_write_header(out, entry.get()) < ARCHIVE_WARN) return Outcome::failure(full + ": " + archiveError(out));
    // Only regular files carry data; directories and links are complete with their header.
    if (type != AE_IFREG) continue;
    for (;;) {
      la_ssize_t n = archive_read_data(disk.get(), buffer.data(), buffer.size());
      if (n < 0) return Outcome::failure(full + ": " + archiveError(disk.get()));
      if (n == 0) break;
      // A short write counts as a failure, as does a negative return.
      if (archive_write_data(out, buffer.data(), static_cast<size_t>(n)) != n) {
        return Outcome::failure(full + ": " + archiveError(out));
      }
    }
  }
  return Outcome::success();
}

Outcome writePaxArchive(const std::string& source, const std::string& file, const EntryFilter& filter) {
  // O_EXCL makes an existing file a failure instead of overwriting it.
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return Outcome::failure(file + ": " + std::strerror(errno));
  // The writer exists only inside this lambda, so it is released before the descriptor is synced
  // and closed below.
  Outcome outcome = [&]() {
    std::unique_ptr<archive, WriteFree> out(archive_write_new());
    if (!out) return Outcome::failure("out of memory");
    if (archive_write_set_format_pax_restricted(out.get()) != ARCHIVE_OK ||
        archive_write_add_filter_gzip(out.get()) != ARCHIVE_OK || archive_write_open_fd(out.get(), fd) != ARCHIVE_OK) {
      return Outcome::failure(file + ": " + archiveError(out.get()));
    }
    if (auto tree = writeTree(out.get(), source, filter); !tree.ok) return tree;
    if (archive_write_close(out.get()) != ARCHIVE_OK) return Outcome::failure(file + ": " + archiveError(out.get()));
    return Outcome::success();
  }();
  // fsync runs only after a successful write, so the data is on disk before success is reported. A
  // close error replaces the outcome only if nothing failed earlier.
  if (outcome.ok && ::fsync(fd) != 0) outcome = Outcome::failure(file + ": " + std::strerror(errno));
  if (::close(fd) != 0 && outcome.ok) outcome = Outcome::failure(file + ": " + std::strerror(errno));
  // Failures from fsync or close also remove the partial file.
  if (!outcome.ok) ::unlink(file.c_str());
  return outcome;
}

}  // namespace hdiutil
