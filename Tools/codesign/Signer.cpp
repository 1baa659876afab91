#include "Signer.h"

#include <openssl/err.h>
#include <openssl/x509.h>
#include <sys/stat.h>

#include "OpenSsl.h"

namespace codesign {

void signFile(const std::string& file, const std::string& keyPath, const std::string& certPath,
              const std::string& chainPath) {
  ossl::PkeyPtr key = ossl::readPrivateKey(keyPath);
  ossl::X509Ptr cert = ossl::readCertificate(certPath);
  if (X509_check_private_key(cert.get(), key.get()) != 1) {
    ERR_clear_error();
    throw ossl::Error("the key " + keyPath + " does not belong to the certificate " + certPath);
  }
  std::vector<ossl::X509Ptr> chain;
  if (!chainPath.empty()) chain = ossl::readCertificates(chainPath);
  ossl::X509StackPtr extra = ossl::toStack(chain);

  struct stat st {};
  if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) throw ossl::Error(file + " is not a readable file");
  ossl::BioPtr content(BIO_new_file(file.c_str(), "rb"));
  if (!content) throw ossl::Error("cannot read " + file + ": " + ossl::takeErrors());

  // Binary: the bytes are signed as they are, with no line-end translation.
  constexpr unsigned int kFlags = CMS_DETACHED | CMS_BINARY | CMS_PARTIAL | CMS_NOSMIMECAP;
  ossl::CmsPtr cms(CMS_sign(nullptr, nullptr, extra.get(), nullptr, kFlags));
  if (!cms) throw ossl::Error("cannot start a signature: " + ossl::takeErrors());
  if (CMS_add1_signer(cms.get(), cert.get(), key.get(), EVP_sha256(), kFlags) == nullptr) {
    throw ossl::Error("cannot sign with " + certPath + ": " + ossl::takeErrors());
  }
  if (CMS_final(cms.get(), content.get(), nullptr, kFlags) != 1) {
    throw ossl::Error("cannot sign " + file + ": " + ossl::takeErrors());
  }

  ossl::BioPtr der(BIO_new(BIO_s_mem()));
  if (!der || i2d_CMS_bio(der.get(), cms.get()) != 1) {
    throw ossl::Error("cannot encode the signature: " + ossl::takeErrors());
  }
  ossl::writeFileAtomically(file + ".p7s", ossl::contents(der.get()), 0644);
}

}  // namespace codesign
