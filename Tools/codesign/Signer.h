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

// Signs the package folder `package` as a whole: lists everything in it
// (PackageManifest) and writes the manifest with its detached signature,
// made as signFile makes one, into the package's signature folder, each
// replaced atomically. An earlier signature is not listed, so signing
// again after a change is allowed. Throws ossl::Error when the folder has
// no Contents folder, holds anything a manifest cannot list (special
// files, set-id bits, links leading out of it), or on any failure.
void signPackage(const std::string& package, const std::string& keyPath, const std::string& certPath,
                 const std::string& chainPath);

}  // namespace codesign
