/*
 * Makes a VerifiedPackage. A fresh mkdtemp folder gets one subfolder named after the package, and
 * that subfolder is opened by descriptor and handed to the package verifier as the place to copy
 * the verified items into. Any failure removes the whole folder before rethrowing. On success the
 * object owns the folder and its destructor removes it; a moved-from object, whose folder is
 * emptied, removes nothing.
 */
#include "VerifiedPackage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <utility>

#include "PackageTree.h"
#include "PackageVerifier.h"
#include "Requirement.h"

namespace installer {
namespace {

void removeTree(const std::string& folder) {
  // Links in the copy are removed, never followed.
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
}

std::string packageName(const std::string& packagePath) {
  std::string trimmed = packagePath;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  std::string name = std::filesystem::path(trimmed).filename().string();
  // A name that cannot serve as a folder entry, such as the one left from "/" or "..", falls back
  // to a fixed name.
  if (name.empty() || name == "." || name == ".." || name == "/") name = "Package.pkg";
  return name;
}

}  // namespace

VerifiedPackage VerifiedPackage::make(const std::string& packagePath, const std::string& anchorsPath,
                                      const std::string& tempDir) {
  // mkdtemp overwrites the six X's in the string's own buffer with a unique name.
  std::string folder = (tempDir.empty() ? std::string("/tmp") : tempDir) + "/tsl-installer.XXXXXX";
  if (::mkdtemp(folder.data()) == nullptr) {
    throw SignatureError("cannot make a private folder in " + tempDir + ": " + std::strerror(errno));
  }
  std::string name = packageName(packagePath);
  try {
    // O_NOFOLLOW on both opens keeps a link put in place of the folder or the copy from being
    // followed.
    codesign::UniqueFd parent(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (parent.get() < 0 || ::mkdirat(parent.get(), name.c_str(), 0700) != 0) {
      throw SignatureError("cannot make the private copy in " + folder + ": " + std::strerror(errno));
    }
    codesign::UniqueFd copy(::openat(parent.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (copy.get() < 0) throw SignatureError("cannot open the private copy: " + std::string(std::strerror(errno)));

    codesign::Requirement requirement{kMakerOrganisation};
    codesign::Verdict verdict = codesign::PackageVerifier(anchorsPath).verify(packagePath, requirement, copy.get());
    if (!verdict.valid) throw SignatureError(verdict.reason);
  } catch (...) {
    removeTree(folder);
    throw;
  }
  return VerifiedPackage(folder, folder + "/" + name);
}

VerifiedPackage::VerifiedPackage(VerifiedPackage&& other) noexcept
    : folder_(std::exchange(other.folder_, {})), path_(std::move(other.path_)) {}

VerifiedPackage::~VerifiedPackage() {
  if (!folder_.empty()) removeTree(folder_);
}

}  // namespace installer
