/*
 * Creates a unique directory with mkdtemp and removes it recursively on destruction, trying again
 * after giving the owner back rights on its folders. The helpers build paths under it and create
 * folders and files, throwing std::runtime_error on error.
 */
#include "TempDir.h"

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

TempDir::TempDir() {
  const char* tmp = std::getenv("TMPDIR");
  // An unset or empty TMPDIR falls back to /tmp; trailing slashes are trimmed but a lone "/" is
  // kept, so "/var/tmp//" gives "/var/tmp/tsl-test-XXXXXX".
  std::string base = tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp";
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  std::string pattern = base + "/tsl-test-XXXXXX";
  // mkdtemp rewrites the XXXXXX in place, so it needs a writable, NUL-terminated copy.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (::mkdtemp(buffer.data()) == nullptr) {
    throw std::runtime_error("mkdtemp " + pattern + ": " + std::strerror(errno));
  }
  path_ = buffer.data();
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
  // Errors reach only ec here, so the destructor never throws.
  if (!ec) return;
  // A test made something unwritable or unreadable: give the owner rights
  // back on every real folder (links are not followed), then try again.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  // skip_permission_denied steps past folders that stay unreadable; the loop stops at the first
  // iterator error, and removal is tried once more either way.
  for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code ignored;
    // is_symlink looks at the entry itself, so a link to a folder outside is never chmodded
    // through.
    if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
  }
  fs::remove_all(path_, ec);
}

// Joined as text with no normalisation; for example "/a" gives path_ + "//a".
std::string TempDir::operator/(std::string_view relative) const { return path_ + "/" + std::string(relative); }

std::string TempDir::makeDir(std::string_view relative) const {
  std::string full = *this / relative;
  std::error_code ec;
  fs::create_directories(full, ec);
  if (ec) throw std::runtime_error("mkdir " + full + ": " + ec.message());
  return full;
}

std::string TempDir::writeFile(std::string_view relative, std::string_view content) const {
  std::string full = *this / relative;
  std::error_code ec;
  fs::create_directories(fs::path(full).parent_path(), ec);
  if (ec) throw std::runtime_error("mkdir for " + full + ": " + ec.message());
  std::ofstream out(full, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  out.close();
  // close flushes, so checking the stream afterwards also catches a write that failed during the
  // flush.
  if (!out) throw std::runtime_error("cannot write " + full);
  return full;
}
