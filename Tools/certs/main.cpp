// tsl-certs: makes a fresh set of test certificates for code signing.
//
//   tsl-certs --out DIR
//
// Writes into DIR (made when missing), with new ECDSA P-256 keys each run:
//   anchor.pem                 root "Orvo Test Root" (the trusted anchor)
//   intermediate.pem/.key      CA under the root; chain.pem is the same
//   orvo.pem/.key              leaf O="Orvo Interactive Inc." under the intermediate
//   other.pem/.key             leaf O="Other Software Ltd." under the intermediate
//   expired.pem/.key           like orvo, but no longer valid
//   untrusted-anchor.pem       another root, not to be trusted
//   untrusted.pem/.key         leaf O="Orvo Interactive Inc." under that root
// Keys are mode 0600. Exit status 0, 1 on failure, 2 usage.

#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>

#include "CertificateMaker.h"
#include "OpenSsl.h"
#include "platform/CommandLine.h"

namespace {

constexpr const char* kOrvo = "Orvo Interactive Inc.";
constexpr long kDay = 24L * 3600;

void writeIdentity(const std::string& dir, const std::string& name, const certs::Identity& id) {
  ossl::writeFileAtomically(dir + "/" + name + ".key", ossl::pem(id.key.get()), 0600);
  ossl::writeFileAtomically(dir + "/" + name + ".pem", ossl::pem(id.cert.get()), 0644);
}

void make(const std::string& dir) {
  std::filesystem::create_directories(dir);
  using certs::makeIdentity;
  using certs::Subject;

  auto root = makeIdentity({.commonName = "Orvo Test Root", .authority = true, .notAfter = 3650 * kDay}, nullptr);
  auto intermediate = makeIdentity(
      {.commonName = "Orvo Test Code Signing CA", .authority = true, .notAfter = 1825 * kDay}, &root);
  auto orvo = makeIdentity({.commonName = "Orvo Interactive Inc. Code Signing", .organisation = kOrvo}, &intermediate);
  auto other = makeIdentity(
      {.commonName = "Other Software Ltd. Code Signing", .organisation = "Other Software Ltd."}, &intermediate);
  auto expired = makeIdentity({.commonName = "Orvo Interactive Inc. Code Signing",
                               .organisation = kOrvo,
                               .notBefore = -30 * kDay,
                               .notAfter = -1 * kDay},
                              &intermediate);
  auto untrustedRoot =
      makeIdentity({.commonName = "Untrusted Test Root", .authority = true, .notAfter = 3650 * kDay}, nullptr);
  auto untrusted =
      makeIdentity({.commonName = "Orvo Interactive Inc. Code Signing", .organisation = kOrvo}, &untrustedRoot);

  // The roots' keys are not kept: nothing more is ever issued under them.
  ossl::writeFileAtomically(dir + "/anchor.pem", ossl::pem(root.cert.get()), 0644);
  writeIdentity(dir, "intermediate", intermediate);
  ossl::writeFileAtomically(dir + "/chain.pem", ossl::pem(intermediate.cert.get()), 0644);
  writeIdentity(dir, "orvo", orvo);
  writeIdentity(dir, "other", other);
  writeIdentity(dir, "expired", expired);
  ossl::writeFileAtomically(dir + "/untrusted-anchor.pem", ossl::pem(untrustedRoot.cert.get()), 0644);
  writeIdentity(dir, "untrusted", untrusted);
}

}  // namespace

int main(int argc, char** argv) {
  constexpr const char* kUsageText = "usage: tsl-certs --out DIR\n";
  if (platform::asksForHelp(argc, argv)) {
    std::fputs(kUsageText, stdout);
    return 0;
  }
  if (argc != 3 || std::string_view(argv[1]) != "--out" || argv[2][0] == '\0') {
    std::fputs(kUsageText, stderr);
    return 2;
  }
  try {
    make(argv[2]);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tsl-certs: %s\n", ossl::printable(e.what()).c_str());
    return 1;
  }
}
