#pragma once

#include <string>

namespace codesign {

// Writes "FILE.p7s": a detached CMS signature (DER, SHA-256) of FILE's bytes,
// made with the private key `keyPath` for the certificate `certPath`, and
// carrying the certificates of `chainPath` (empty: none) so that a verifier
// needs only the root. FILE is read in a stream; an earlier signature is
// replaced atomically. Throws ossl::Error on any failure, leaving no
// partial signature behind.
void signFile(const std::string& file, const std::string& keyPath, const std::string& certPath,
              const std::string& chainPath);

}  // namespace codesign
