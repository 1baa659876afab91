#pragma once

#include <string>

#include "Requirement.h"
#include "SignatureVerifier.h"

namespace codesign {

// Judges a package folder signed with signPackage. Valid only when:
//  - its signature folder holds just the manifest and the manifest's
//    signature, and the signature meets the requirement exactly as
//    SignatureVerifier judges a file's (chain to an anchor of
//    `anchorsPath`, code signing allowed, exactly the organisation);
//  - the manifest is well formed (PackageManifest::parse), judged only
//    after its signature;
//  - the folder, walked without following links (walkPackageTree), holds
//    exactly what the manifest lists: nothing missing, nothing added, each
//    item of the listed kind, each file of the listed size and SHA-256,
//    each link with the listed target. Permissions may be narrower than
//    listed (a copy under a umask, a read-only volume) but never wider,
//    and no item may carry set-id or sticky bits.
//
// With `copyFd` (an empty folder of the caller's own, open), every item is
// also made there as it is checked, files from the very bytes that were
// digested: the copy is what was proven, whatever happens to the package
// afterwards. On an invalid verdict the copy is incomplete and the caller
// removes it.
class PackageVerifier {
 public:
  explicit PackageVerifier(std::string anchorsPath) : signatures_(std::move(anchorsPath)) {}

  Verdict verify(const std::string& package, const Requirement& requirement, int copyFd = -1) const;

 private:
  SignatureVerifier signatures_;
};

}  // namespace codesign
