#pragma once

#include <sys/stat.h>

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "PackageManifest.h"

namespace codesign {

// One item met by walkPackageTree.
struct TreeItem {
  std::string path;  // relative to the package folder
  std::string name;  // its last component
  ManifestEntry::Type type = ManifestEntry::Type::File;
  struct stat st {};  // of the open descriptor; of the link itself for a link
  int fd = -1;        // a directory or file open for reading; -1 for a link
  std::string target;  // a link's target
};

class TreeVisitor {
 public:
  virtual ~TreeVisitor() = default;
  virtual void enterDirectory(const TreeItem& item) = 0;
  virtual void leaveDirectory(const TreeItem& item) = 0;
  virtual void file(const TreeItem& item) = 0;
  virtual void link(const TreeItem& item) = 0;
};

// Walks everything below the open folder `rootFd`, parents before their
// contents, names in byte order, without following a link: every item is
// opened relative to its folder's descriptor with O_NOFOLLOW, and checked
// on that descriptor, so an item swapped for a link or a pipe meanwhile is
// refused, never followed or waited on. kSignatureFolder is passed over.
// Throws TreeError on anything that is not a folder, a regular file or a
// link, on more items or deeper folders than a manifest may list, and on
// any failing call.
void walkPackageTree(int rootFd, TreeVisitor& visitor);

// The SHA-256 of the open regular file `fd`, read from its start in large
// blocks, which must hold exactly `size` bytes; each block is also written
// to `copyFd` when it is not -1. Throws TreeError when the file holds more
// or fewer bytes, or a read or write fails.
std::array<unsigned char, 32> digestFile(int fd, std::uint64_t size, int copyFd = -1);

// The manifest and its signature of the package folder `rootFd`, read
// through descriptors without following links, each capped in size. The
// signature folder must hold these two regular files and nothing else.
struct SignatureFiles {
  std::string manifest;
  std::string signature;
};
SignatureFiles readSignatureFiles(int rootFd);

// Opens a folder below `dirFd` (one name), refusing links. Throws TreeError.
int openFolderAt(int dirFd, const std::string& name, const std::string& label);

class TreeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A descriptor closed when it goes.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = other.release();
    }
    return *this;
  }
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset();

 private:
  int fd_ = -1;
};

}  // namespace codesign
