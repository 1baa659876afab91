#pragma once

#include <string>

#include "TempDir.h"

// One fresh signing chain (tsl-certs) per test program, and signing with
// the project's codesign: the maker's key ("orvo") or another
// organisation's ("other"), for files and whole package folders alike.
class SigningKit {
 public:
  static SigningKit& get();
  // A file of the chain: "anchor.pem", "orvo.key", "chain.pem", ...
  std::string path(const std::string& name) const { return dir_ / name; }
  std::string anchors() const { return path("anchor.pem"); }
  // Runs `codesign --sign` on `target` with `signer`'s key and certificate;
  // throws std::runtime_error when it fails.
  void sign(const std::string& target, const std::string& signer = "orvo") const;

 private:
  SigningKit();
  TempDir dir_;
};

// `codesign --sign` of `target` with the chain tsl-certs wrote to
// `certsDir`; throws std::runtime_error when it fails.
void signWithCertificates(const std::string& certsDir, const std::string& target, const std::string& signer = "orvo");

// The requirement argument naming an organisation, as the launcher gives it.
std::string requirementFor(const std::string& organisation);
