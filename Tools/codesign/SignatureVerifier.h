#pragma once

#include <string>

#include "Requirement.h"

namespace codesign {

// The outcome of a check: valid, or why not (one line).
struct Verdict {
  bool valid = false;
  std::string reason;
};

// Judges the detached CMS signature "FILE.p7s" (DER or PEM) of FILE's bytes.
// Valid only when all of these hold:
//  - the signature is a well-formed detached SignedData with exactly one
//    signer, digested with SHA-256, -384 or -512, and FILE's bytes match it;
//  - the signer's certificate chains, through certificates carried in the
//    signature, to one of the anchors in the PEM file `anchorsPath`, every
//    certificate valid at the current time;
//  - the signer's certificate allows code signing where it limits its use
//    (key usage, extended key usage);
//  - its subject has exactly one organisation entry, equal byte for byte to
//    the requirement's.
// FILE is read in a stream, never held in memory. A missing or unreadable
// anchors file makes every signature invalid.
class SignatureVerifier {
 public:
  explicit SignatureVerifier(std::string anchorsPath) : anchorsPath_(std::move(anchorsPath)) {}

  Verdict verify(const std::string& file, const Requirement& requirement) const;

 private:
  std::string anchorsPath_;
};

}  // namespace codesign
