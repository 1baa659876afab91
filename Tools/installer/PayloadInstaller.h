#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace installer {

// Installs a package's payload (a gzip'd pax/ustar archive) into a target
// folder, all or nothing:
//  1. the archive is extracted into a fresh staging folder inside the
//     target (same file system, so the moves below are renames); entries
//     that are absolute, lead through "..", go through a symbolic link, or
//     are devices, pipes or sockets refuse the whole payload, and set-id
//     and sticky bits are dropped;
//  2. only when everything was extracted is each top-level item moved into
//     the target; an item of the same name already there is first moved
//     aside into the staging folder;
//  3. the staging folder, with the items replaced, is removed.
// A failure at any step undoes the moves made so far (the old items go
// back) and removes the staging folder, so that the target holds either
// the old or the new items, never a mix or half an application. An
// installer killed on the way leaves its staging folder: the next
// installation into the same target puts back what it had moved aside
// and removes the folder (its lock file beside it, made first and removed
// last, tells a dead installer's folder from a running one's).
// Staging folders are cleared up through descriptors only, each folder
// opened from the one holding it without following links: a symbolic
// link found there, or swapped in by another user meanwhile, is removed
// itself and never followed, nor are permissions changed through it.
class PayloadInstaller {
 public:
  // rename(2) by default; tests put a failing one in.
  using Rename = std::function<int(const std::string& from, const std::string& to)>;
  // Called with the path of each folder a clean-up has found and is about
  // to open; tests swap the folder for a link there.
  using OpeningFolder = std::function<void(const std::string& folder)>;

  explicit PayloadInstaller(Rename rename = {}, OpeningFolder openingFolder = {});

  // The names of the items installed, sorted. Throws PayloadError. The
  // target folder (and its parents) is made when missing.
  std::vector<std::string> install(const std::string& archivePath, const std::string& targetFolder);

 private:
  Rename rename_;
  OpeningFolder openingFolder_;
};

class PayloadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace installer
