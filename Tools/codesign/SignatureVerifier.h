#pragma once

#include <openssl/bio.h>

#include <string>
#include <string_view>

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
  // The same judgement of `content` held in memory against the signature
  // bytes `signature`; `signatureLabel` names the signature in reasons.
  Verdict verifyBytes(std::string_view content, std::string_view signature, const std::string& signatureLabel,
                      const Requirement& requirement) const;

 private:
  Verdict judge(BIO* content, const std::string& signature, const std::string& signatureLabel,
                const Requirement& requirement) const;

  std::string anchorsPath_;
};

}  // namespace codesign
