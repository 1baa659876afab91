/*
 * Builds a fresh P-256 key and a signed X.509 v3 certificate from a Subject, either as a
 * self-signed root or issued by another Identity. makeIdentity fills the fields in a fixed order:
 * version, serial, subject, issuer, validity, public key, then extensions. It signs last, since
 * the signature covers everything before it. Every OpenSSL result passes through check, which
 * throws ossl::Error with the queued OpenSSL errors. Each allocated object is held by a
 * unique_ptr, so a throw frees it.
 */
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
  // Clearing the top bit keeps the DER integer positive.
  bytes[0] &= 0x7f;
  bytes[0] |= 0x01 << 6;  // never shorter than 20 bytes
  std::unique_ptr<BIGNUM, ossl::Deleter<BN_free>> number(BN_bin2bn(bytes, sizeof bytes, nullptr));
  check(number != nullptr, "make a serial number");
  // Writes into the serial number object the certificate already owns.
  check(BN_to_ASN1_INTEGER(number.get(), X509_get_serialNumber(cert)) != nullptr, "set the serial number");
}

void addExtension(X509* cert, X509V3_CTX* ctx, int nid, const char* value) {
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, ctx, nid, value);
  check(ext != nullptr, std::string("make extension ") + OBJ_nid2sn(nid));
  // X509_add_ext stores its own copy, so ext is freed either way before the result is checked.
  bool added = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  check(added, std::string("add extension ") + OBJ_nid2sn(nid));
}

void addAltNames(X509* cert, const Subject& subject) {
  // No subjectAltName at all when there is nothing to put in it.
  if (subject.dnsNames.empty() && subject.ipAddresses.empty()) return;
  std::unique_ptr<GENERAL_NAMES, ossl::Deleter<GENERAL_NAMES_free>> names(sk_GENERAL_NAME_new_null());
  check(names != nullptr, "make the subjectAltName");
  // Takes `value` over, also when it fails.
  auto push = [&](int type, ASN1_STRING* value) {
    std::unique_ptr<ASN1_STRING, ossl::Deleter<ASN1_STRING_free>> owned(value);
    std::unique_ptr<GENERAL_NAME, ossl::Deleter<GENERAL_NAME_free>> name(GENERAL_NAME_new());
    check(name != nullptr, "make the subjectAltName");
    // The name now owns the string; owned gives it up so it is not freed twice.
    GENERAL_NAME_set0_value(name.get(), type, owned.release());
    check(sk_GENERAL_NAME_push(names.get(), name.get()) > 0, "make the subjectAltName");
    // Released only after the push succeeded: on failure the unique_ptr frees the name and, with
    // it, the string.
    name.release();
  };
  for (const std::string& dns : subject.dnsNames) {
    // Built directly rather than from configuration text, where a comma or
    // colon in the name would change its meaning.
    check(!dns.empty(), "put an empty host name in the subjectAltName");
    std::unique_ptr<ASN1_STRING, ossl::Deleter<ASN1_STRING_free>> text(ASN1_IA5STRING_new());
    check(text != nullptr && ASN1_STRING_set(text.get(), dns.data(), static_cast<int>(dns.size())) == 1,
          "make the subjectAltName");
    push(GEN_DNS, text.release());
  }
  for (const std::string& ip : subject.ipAddresses) {
    // Parses IPv4 or IPv6 text into its raw address bytes; null for anything that does not parse.
    ASN1_OCTET_STRING* bytes = a2i_IPADDRESS(ip.c_str());
    check(bytes != nullptr, "read the address \"" + ossl::printable(ip) + "\"");
    push(GEN_IPADD, bytes);
  }
  // Encodes the collected names into the extension; names itself is still freed by its unique_ptr.
  check(X509_add1_ext_i2d(cert, NID_subject_alt_name, names.get(), 0, X509V3_ADD_DEFAULT) == 1,
        "add extension subjectAltName");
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
  // A null issuer means self-signed: the certificate is its own issuer for the name, the extension
  // context and the signing key.
  X509* issuerCert = issuer != nullptr ? issuer->cert.get() : cert;
  check(X509_set_issuer_name(cert, X509_get_subject_name(issuerCert)) == 1, "set the issuer");
  // Both times are now plus the Subject's offset in seconds, so for example notBefore -3600 is an
  // hour ago.
  check(X509_gmtime_adj(X509_getm_notBefore(cert), subject.notBefore) != nullptr &&
            X509_gmtime_adj(X509_getm_notAfter(cert), subject.notAfter) != nullptr,
        "set the validity");
  check(X509_set_pubkey(cert, made.key.get()) == 1, "set the public key");

  X509V3_CTX ctx;
  // The context tells the extension builders which certificate is the issuer and which the
  // subject, as the key identifiers need.
  X509V3_set_ctx(&ctx, issuerCert, cert, nullptr, nullptr, 0);
  if (subject.authority) {
    addExtension(cert, &ctx, NID_basic_constraints, "critical,CA:TRUE");
    addExtension(cert, &ctx, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    addExtension(cert, &ctx, NID_basic_constraints, "critical,CA:FALSE");
    addExtension(cert, &ctx, NID_key_usage, "critical,digitalSignature");
    addExtension(cert, &ctx, NID_ext_key_usage,
                 subject.usage == LeafUsage::tlsServer ? "serverAuth" : "codeSigning");
  }
  addAltNames(cert, subject);
  // Added before the authority key identifier, which for a self-signed certificate takes its key
  // id from this same certificate.
  addExtension(cert, &ctx, NID_subject_key_identifier, "hash");
  addExtension(cert, &ctx, NID_authority_key_identifier, "keyid:always");

  EVP_PKEY* signingKey = issuer != nullptr ? issuer->key.get() : made.key.get();
  // Signed last, with SHA-256, by the issuer's key, or by the new key for a root.
  check(X509_sign(cert, signingKey, EVP_sha256()) > 0, "sign the certificate");
  return made;
}

}  // namespace certs
