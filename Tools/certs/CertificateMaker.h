#pragma once

#include <string>
#include <vector>

#include "OpenSsl.h"

namespace certs {

// A key pair and its certificate.
struct Identity {
  ossl::PkeyPtr key;
  ossl::X509Ptr cert;
};

// What a leaf certificate is for.
enum class LeafUsage { codeSigning, tlsServer };

// What to put in a new certificate. Validity is relative to now, in seconds.
struct Subject {
  std::string commonName{};
  std::string organisation{};  // empty: no organisation entry
  bool authority = false;    // a CA that signs certificates, else a leaf
  long notBefore = -3600;
  long notAfter = 365L * 24 * 3600;
  LeafUsage usage = LeafUsage::codeSigning;  // ignored for authorities
  // subjectAltName entries: host names and IPv4/IPv6 addresses in text form.
  std::vector<std::string> dnsNames{};
  std::vector<std::string> ipAddresses{};
};

// Makes a fresh ECDSA P-256 key and an X.509 v3 certificate for it, signed
// (SHA-256) by `issuer`, or by itself when `issuer` is null. Authorities
// get basicConstraints CA:TRUE and keyUsage keyCertSign/cRLSign (both
// critical); leaves get CA:FALSE, keyUsage digitalSignature and
// extendedKeyUsage codeSigning or serverAuth after `usage`. Any dnsNames and
// ipAddresses go into a subjectAltName. Throws ossl::Error, also for an
// empty host name or an address that does not parse.
Identity makeIdentity(const Subject& subject, const Identity* issuer);

}  // namespace certs
