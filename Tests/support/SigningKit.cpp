/*
 * Holds one certificate chain per test program, made by tsl-certs into a TempDir the first time
 * get() is called, and signs targets by running the project's codesign with a chosen signer's key
 * and certificate plus the shared chain.
 */
#include "SigningKit.h"

#include <chrono>
#include <stdexcept>

#include "ChildProcess.h"

namespace {
const std::string kCodesign = std::string(TSL_LIBEXEC_DIR) + "/codesign";
}

SigningKit& SigningKit::get() {
  static SigningKit kit;
  return kit;
}

SigningKit::SigningKit() {
  ChildProcess maker(std::string(TSL_LIBEXEC_DIR) + "/tsl-certs", {"--out", dir_.path()}, {}, dir_.path());
  // A failure here escapes from the first get(); the static is then left uninitialised, and the
  // next get() tries again.
  if (maker.wait(std::chrono::seconds(60)) != 0) throw std::runtime_error("tsl-certs failed: " + maker.errors());
}

void SigningKit::sign(const std::string& target, const std::string& signer) const {
  signWithCertificates(dir_.path(), target, signer);
}

void signWithCertificates(const std::string& certsDir, const std::string& target, const std::string& signer) {
  const std::string base = certsDir + "/";
  // The signer name picks "<signer>.key" and "<signer>.pem" in certsDir, while chain.pem is the
  // same for every signer.
  ChildProcess codesign(kCodesign,
                        {"--sign", base + signer + ".key", "--cert", base + signer + ".pem", "--chain",
                         base + "chain.pem", target},
                        {}, certsDir);
  if (codesign.wait(std::chrono::seconds(120)) != 0) {
    throw std::runtime_error("codesign --sign " + target + " failed: " + codesign.errors());
  }
}

std::string requirementFor(const std::string& organisation) {
  // The organisation is put inside double quotes without escaping, so it has to contain no double
  // quote.
  return "-R=anchor trusted and cert leaf [subject.O] = \"" + organisation + "\"";
}
