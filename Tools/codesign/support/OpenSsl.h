#pragma once

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

// Small helpers shared by the signing tools: owning pointers for OpenSSL
// objects, error text, PEM files and atomic file writes. Every function
// either succeeds or throws ossl::Error whose message is one line naming the
// file and the cause.
namespace ossl {

class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

template <auto Free>
struct Deleter {
  template <class T>
  void operator()(T* p) const { Free(p); }
};

using BioPtr = std::unique_ptr<BIO, Deleter<BIO_free_all>>;
using X509Ptr = std::unique_ptr<X509, Deleter<X509_free>>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using CmsPtr = std::unique_ptr<CMS_ContentInfo, Deleter<CMS_ContentInfo_free>>;
using StorePtr = std::unique_ptr<X509_STORE, Deleter<X509_STORE_free>>;

struct X509StackDeleter {
  void operator()(STACK_OF(X509)* s) const { sk_X509_pop_free(s, X509_free); }
};
// A stack that owns a reference to each certificate.
using X509StackPtr = std::unique_ptr<STACK_OF(X509), X509StackDeleter>;

// Empties this thread's OpenSSL error queue into one line ("" when empty).
std::string takeErrors();

// `text` with every byte outside printable ASCII shown as \xNN, so that
// names from certificates cannot break a one-line message.
std::string printable(std::string_view text);

// All certificates of a PEM file, in file order. Throws when the file cannot
// be read, is damaged, or holds none.
std::vector<X509Ptr> readCertificates(const std::string& path);

// The first certificate of a PEM file.
X509Ptr readCertificate(const std::string& path);

// An unencrypted PEM private key (an encrypted one is refused, never prompted for).
PkeyPtr readPrivateKey(const std::string& path);

// A new stack holding a reference to each of `certs`.
X509StackPtr toStack(const std::vector<X509Ptr>& certs);

// The bytes written so far to a memory BIO.
std::string contents(BIO* memory);

// The PEM forms.
std::string pem(X509* cert);
std::string pem(EVP_PKEY* key);

// Writes `bytes` to `path` through a temporary file in the same folder that
// is synced and renamed over `path`, so readers see the old file or the
// whole new one. The file gets `mode` (never wider than that in between).
void writeFileAtomically(const std::string& path, std::string_view bytes, mode_t mode);

}  // namespace ossl
