/*
 * Decides whether a package folder still holds exactly what its signed manifest lists, and can
 * build a copy from the checked bytes. verify reads the signature files and has SignatureVerifier
 * judge the signature before the manifest is parsed, then walks the tree with a Checker. As the
 * TreeVisitor, Checker looks each item up in the manifest and refuses unlisted items, wrong kinds,
 * and wider or special permission bits. It compares sizes, digests and link targets, and marks
 * each listed entry as seen. When copying, it recreates each item in the copy folder. Refusals
 * travel as Refused and, like tree and manifest errors, end as an invalid Verdict.
 */
#include "PackageVerifier.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "PackageManifest.h"
#include "PackageTree.h"

namespace codesign {
namespace {

struct Refused {
  std::string reason;
};

const char* kindName(ManifestEntry::Type type) {
  switch (type) {
    case ManifestEntry::Type::Directory: return "a folder";
    case ManifestEntry::Type::File: return "a file";
    case ManifestEntry::Type::Link: return "a link";
  }
  return "an item";
}

// Compares the walk with the manifest, item by item, and makes the copy.
class Checker final : public TreeVisitor {
 public:
  Checker(const PackageManifest& manifest, int copyFd) : manifest_(manifest), seen_(manifest.entries().size()) {
    if (copyFd >= 0) copies_.push_back(copyFd);
  }

  // The first listed item the walk did not meet.
  const ManifestEntry* missing() const {
    for (std::size_t i = 0; i < seen_.size(); ++i) {
      if (!seen_[i]) return &manifest_.entries()[i];
    }
    return nullptr;
  }

  void enterDirectory(const TreeItem& item) override {
    expect(item);
    if (copying()) {
      // Copy folders are made owner-only and get their listed mode in leaveDirectory, so each
      // stays writable while its contents are made.
      if (::mkdirat(copies_.back(), item.name.c_str(), 0700) != 0) copyFailed(item);
      int fd = ::openat(copies_.back(), item.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0) copyFailed(item);
      owned_.emplace_back(fd);
      copies_.push_back(fd);
    }
  }

  void leaveDirectory(const TreeItem& item) override {
    if (!copying()) return;
    // The owner keeps full rights so that the copy can be removed later.
    const ManifestEntry* e = manifest_.find(item.path);
    // e is never null here: the same path was found by expect in enterDirectory. E.g. a folder
    // listed 0555 gets 0755 in the copy.
    if (::fchmod(copies_.back(), e->mode | S_IRWXU) != 0) copyFailed(item);
    copies_.pop_back();
    owned_.pop_back();
  }

  void file(const TreeItem& item) override {
    const ManifestEntry& e = expect(item);
    if (static_cast<std::uint64_t>(item.st.st_size) != e.size) changed(item);
    UniqueFd copy;
    if (copying()) {
      copy = UniqueFd(::openat(copies_.back(), item.name.c_str(),
                               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
      if (copy.get() < 0) copyFailed(item);
    }
    // The copy receives exactly the blocks that are digested; any TreeError from digestFile, such
    // as a length that differs from the listed size, is reported as a change.
    try {
      if (digestFile(item.fd, e.size, copy.get()) != e.sha256) changed(item);
    } catch (const TreeError&) {
      changed(item);
    }
    // The mode is set only after every byte is written; e.g. a file listed 0444 gets 0644, keeping
    // the owner able to remove it.
    if (copying() && ::fchmod(copy.get(), e.mode | S_IRUSR | S_IWUSR) != 0) copyFailed(item);
  }

  void link(const TreeItem& item) override {
    const ManifestEntry& e = expect(item);
    if (item.target != e.target) changed(item);
    if (copying() && ::symlinkat(e.target.c_str(), copies_.back(), item.name.c_str()) != 0) copyFailed(item);
  }

 private:
  bool copying() const { return !copies_.empty(); }

  const ManifestEntry& expect(const TreeItem& item) {
    const ManifestEntry* e = manifest_.find(item.path);
    if (e == nullptr) throw Refused{encodeManifestPath(item.path) + ": not signed (added after signing)"};
    if (e->type != item.type) {
      throw Refused{encodeManifestPath(item.path) + ": " + kindName(item.type) + " where " + kindName(e->type) +
                    " was signed"};
    }
    if (item.type != ManifestEntry::Type::Link) {
      mode_t mode = item.st.st_mode & 07777;
      if ((mode & 07000) != 0) throw Refused{encodeManifestPath(item.path) + ": has set-id or sticky bits"};
      // Narrower is allowed, wider is not: signed 0755 and found 0555 passes, while found 0775 has
      // bit 0020 outside the signed mode and is refused.
      if ((mode & ~e->mode) != 0) {
        throw Refused{encodeManifestPath(item.path) + ": has wider permissions than were signed"};
      }
    }
    // find returns a pointer into entries(), so its distance from the start is the entry's index
    // in seen_.
    seen_[static_cast<std::size_t>(e - manifest_.entries().data())] = true;
    return *e;
  }

  [[noreturn]] void changed(const TreeItem& item) {
    throw Refused{encodeManifestPath(item.path) + ": changed after signing"};
  }
  [[noreturn]] void copyFailed(const TreeItem& item) {
    throw Refused{"cannot copy " + encodeManifestPath(item.path) + ": " + std::strerror(errno)};
  }

  const PackageManifest& manifest_;
  std::vector<int> copies_;     // the copy's folders, innermost last
  std::vector<UniqueFd> owned_;  // those this checker opened
  std::vector<bool> seen_;  // by manifest index
};

}  // namespace

Verdict PackageVerifier::verify(const std::string& package, const Requirement& requirement, int copyFd) const {
  try {
    // The package path itself is opened without O_NOFOLLOW; everything below it is reached
    // relative to this descriptor.
    UniqueFd root(::open(package.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (root.get() < 0) {
      return {false, errno == ENOTDIR ? "not a package folder" : std::string("cannot open: ") + std::strerror(errno)};
    }
    SignatureFiles files = readSignatureFiles(root.get());
    Verdict signature = signatures_.verifyBytes(files.manifest, files.signature, "of the package's manifest",
                                                requirement);
    // The manifest is parsed only once its signature holds, so unsigned bytes never reach the
    // parser.
    if (!signature.valid) return signature;
    PackageManifest manifest = PackageManifest::parse(files.manifest);

    Checker checker(manifest, copyFd);
    walkPackageTree(root.get(), checker);
    // Unlisted and altered items were refused during the walk; only listed items that never
    // appeared remain to be found.
    if (const ManifestEntry* e = checker.missing()) return {false, encodeManifestPath(e->path) + ": missing"};
    return {true, {}};
  } catch (const Refused& refused) {
    return {false, refused.reason};
  } catch (const TreeError& e) {
    return {false, e.what()};
  } catch (const ManifestError& e) {
    return {false, e.what()};
  }
}

}  // namespace codesign
