#include "CertificateMaker.h"

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

namespace certs {

namespace {

void check(bool ok, const std::string& what) {
  if (!ok) throw ossl::Error("cannot " + what + ": " + ossl::takeErrors());
}

// Random, 20 bytes long and positive, as serial numbers must be.
void setRandomSerial(X509* cert) {
  unsigned char bytes[20];
  check(RAND_bytes(bytes, sizeof bytes) == 1, "make a serial number");
  bytes[0] &= 0x7f;
  bytes[0] |= 0x01 << 6;  // never shorter than 20 bytes
  std::unique_ptr<BIGNUM, ossl::Deleter<BN_free>> number(BN_bin2bn(bytes, sizeof bytes, nullptr));
  check(number != nullptr, "make a serial number");
  check(BN_to_ASN1_INTEGER(number.get(), X509_get_serialNumber(cert)) != nullptr, "set the serial number");
}

void addExtension(X509* cert, X509V3_CTX* ctx, int nid, const char* value) {
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, ctx, nid, value);
  check(ext != nullptr, std::string("make extension ") + OBJ_nid2sn(nid));
  bool added = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  check(added, std::string("add extension ") + OBJ_nid2sn(nid));
}

}  // namespace

Identity makeIdentity(const Subject& subject, const Identity* issuer) {
  Identity made;
  made.key.reset(EVP_EC_gen("P-256"));
  check(made.key != nullptr, "make a P-256 key");
  made.cert.reset(X509_new());
  X509* cert = made.cert.get();
  check(cert != nullptr, "make a certificate");

  check(X509_set_version(cert, X509_VERSION_3) == 1, "set the version");
  setRandomSerial(cert);
  X509_NAME* name = X509_get_subject_name(cert);
  auto addEntry = [&](int nid, const std::string& value) {
    check(X509_NAME_add_entry_by_NID(name, nid, MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(value.c_str()),
                                     static_cast<int>(value.size()), -1, 0) == 1,
          "set the subject");
  };
  if (!subject.organisation.empty()) addEntry(NID_organizationName, subject.organisation);
  addEntry(NID_commonName, subject.commonName);
  X509* issuerCert = issuer != nullptr ? issuer->cert.get() : cert;
  check(X509_set_issuer_name(cert, X509_get_subject_name(issuerCert)) == 1, "set the issuer");
  check(X509_gmtime_adj(X509_getm_notBefore(cert), subject.notBefore) != nullptr &&
            X509_gmtime_adj(X509_getm_notAfter(cert), subject.notAfter) != nullptr,
        "set the validity");
  check(X509_set_pubkey(cert, made.key.get()) == 1, "set the public key");

  X509V3_CTX ctx;
  X509V3_set_ctx(&ctx, issuerCert, cert, nullptr, nullptr, 0);
  if (subject.authority) {
    addExtension(cert, &ctx, NID_basic_constraints, "critical,CA:TRUE");
    addExtension(cert, &ctx, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    addExtension(cert, &ctx, NID_basic_constraints, "critical,CA:FALSE");
    addExtension(cert, &ctx, NID_key_usage, "critical,digitalSignature");
    addExtension(cert, &ctx, NID_ext_key_usage, "codeSigning");
  }
  addExtension(cert, &ctx, NID_subject_key_identifier, "hash");
  addExtension(cert, &ctx, NID_authority_key_identifier, "keyid:always");

  EVP_PKEY* signingKey = issuer != nullptr ? issuer->key.get() : made.key.get();
  check(X509_sign(cert, signingKey, EVP_sha256()) > 0, "sign the certificate");
  return made;
}

}  // namespace certs
