/*
 * Judges detached CMS signatures against a requirement, either for a file whose signature sits
 * beside it with ".p7s" appended, or for bytes in memory. Both paths reach judge. It decodes the
 * signature as PEM or exact DER and insists on signed, detached data with one signer and a SHA-2
 * digest. It then builds a store from the anchors at anchorsPath_ on each call and lets CMS_verify
 * check chain and content. Last, it checks the leaf's key usage and its single organisation name.
 * Every refusal is an Invalid caught into a false Verdict with its reason, and the OpenSSL error
 * queue is cleared so no stale error reaches a later call.
 */
#include "SignatureVerifier.h"

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>

#include "OpenSsl.h"

namespace codesign {

namespace {

// Signatures are a few kilobytes; anything this large is not one.
constexpr off_t kMaxSignatureSize = 4 * 1024 * 1024;

// Carries a refusal reason from the helpers up to verify or judge, which turn it into a false
// Verdict.
struct Invalid {
  std::string reason;
};

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Opens a regular file for reading; `label` names it in the failure.
Fd openRegular(const std::string& path, const std::string& label) {
  // O_NONBLOCK: a pipe in the file's place must not keep us waiting for a
  // writer; the type check below refuses it.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (fd.get() < 0) {
    if (errno == ENOENT) throw Invalid{label + " does not exist"};
    throw Invalid{"cannot read " + label + ": " + std::strerror(errno)};
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) throw Invalid{"cannot read " + label + ": " + std::strerror(errno)};
  if (!S_ISREG(st.st_mode)) throw Invalid{label + " is not a regular file"};
  ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
  return fd;
}

// The size is checked before reading and again as bytes arrive, so a file that grows after fstat
// still stops at kMaxSignatureSize.
std::string readSmall(const Fd& fd, const std::string& path) {
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || st.st_size > kMaxSignatureSize) {
    throw Invalid{"signature " + path + " is too large to be one"};
  }
  std::string bytes;
  char buffer[16384];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw Invalid{"cannot read signature " + path + ": " + std::strerror(errno)};
    if (n == 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
    if (bytes.size() > static_cast<size_t>(kMaxSignatureSize)) throw Invalid{"signature " + path + " is too large to be one"};
  }
  return bytes;
}

// DER, the whole of it, or PEM ("-----BEGIN CMS-----" or "PKCS7").
ossl::CmsPtr decode(const std::string& bytes, const std::string& path) {
  // Cleared first so the errors reported on failure are only this decode's.
  ERR_clear_error();
  size_t start = bytes.find_first_not_of(" \t\r\n");
  ossl::CmsPtr cms;
  // Leading blanks are skipped, so PEM is recognised by its "-----BEGIN" marker, whose ten
  // characters are compared here.
  if (start != std::string::npos && bytes.compare(start, 10, "-----BEGIN") == 0) {
    ossl::BioPtr bio(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
    if (bio) cms.reset(PEM_read_bio_CMS(bio.get(), nullptr, nullptr, nullptr));
  } else {
    auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const unsigned char* end = p + bytes.size();
    cms.reset(d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(bytes.size())));
    // d2i_CMS_ContentInfo advances p past what it parsed; stopping short of end means bytes follow
    // the DER structure.
    if (cms && p != end) {
      ERR_clear_error();
      throw Invalid{"signature " + path + " has trailing bytes"};
    }
  }
  if (!cms) {
    std::string errors = ossl::takeErrors();
    throw Invalid{"signature " + path + " is malformed" + (errors.empty() ? "" : ": " + errors)};
  }
  return cms;
}

void checkShape(CMS_ContentInfo* cms, const std::string& path) {
  if (OBJ_obj2nid(CMS_get0_type(cms)) != NID_pkcs7_signed) {
    throw Invalid{"signature " + path + " is not signed data"};
  }
  // Detached means the content is not inside the signature; it is handed to CMS_verify separately.
  if (CMS_is_detached(cms) != 1) throw Invalid{"signature " + path + " is not detached"};
  STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(cms);
  int count = signers != nullptr ? sk_CMS_SignerInfo_num(signers) : 0;
  if (count != 1) {
    throw Invalid{"signature " + path + " has " + std::to_string(count) + " signers; exactly one is required"};
  }
  X509_ALGOR* digest = nullptr;
  CMS_SignerInfo_get0_algs(sk_CMS_SignerInfo_value(signers, 0), nullptr, nullptr, &digest, nullptr);
  int nid = NID_undef;
  if (digest != nullptr) {
    const ASN1_OBJECT* oid = nullptr;
    X509_ALGOR_get0(&oid, nullptr, nullptr, digest);
    nid = OBJ_obj2nid(oid);
  }
  // Only the signer's digest algorithm is checked; an absent one leaves nid undefined and is
  // refused.
  if (nid != NID_sha256 && nid != NID_sha384 && nid != NID_sha512) {
    throw Invalid{"signature " + path + " uses a digest other than SHA-256, SHA-384 or SHA-512"};
  }
}

// Anchors are read from anchorsPath_ on each call, so a changed anchors file takes effect at the
// next verification.
ossl::StorePtr anchorStore(const std::string& anchorsPath) {
  std::vector<ossl::X509Ptr> anchors;
  try {
    anchors = ossl::readCertificates(anchorsPath);
  } catch (const ossl::Error& e) {
    throw Invalid{std::string("no trusted anchors: ") + e.what()};
  }
  ossl::StorePtr store(X509_STORE_new());
  if (!store) throw Invalid{"out of memory"};
  for (const auto& anchor : anchors) {
    if (!X509_STORE_add_cert(store.get(), anchor.get())) {
      throw Invalid{"cannot use trusted anchors of " + anchorsPath + ": " + ossl::takeErrors()};
    }
  }
  // The S/MIME purpose CMS applies by default would ask for e-mail
  // protection; code signing is checked on the leaf below instead.
  X509_STORE_set_purpose(store.get(), X509_PURPOSE_ANY);
  // At least 112-bit keys and digests throughout the chain.
  X509_VERIFY_PARAM_set_auth_level(X509_STORE_get0_param(store.get()), 2);
  return store;
}

// Why CMS_verify refused, from the errors it queued.
std::string refusal() {
  bool untrusted = false, mismatch = false;
  std::string detail;
  const char* data = nullptr;
  int flags = 0;
  // Pops each queued error with its attached text; errors from libraries other than CMS are
  // skipped.
  while (unsigned long code = ERR_get_error_all(nullptr, nullptr, nullptr, &data, &flags)) {
    if (ERR_GET_LIB(code) != ERR_LIB_CMS) continue;
    int reason = ERR_GET_REASON(code);
    if (reason == CMS_R_CERTIFICATE_VERIFY_ERROR) {
      untrusted = true;
      if (data != nullptr && (flags & ERR_TXT_STRING) != 0) {
        detail = data;
        constexpr std::string_view kPrefix = "Verify error:";
        if (detail.starts_with(kPrefix)) detail.erase(0, kPrefix.size());
        detail.erase(0, detail.find_first_not_of(' '));
      }
    } else if (reason == CMS_R_VERIFICATION_FAILURE || reason == CMS_R_CONTENT_VERIFY_ERROR) {
      mismatch = true;
    } else if (detail.empty()) {
      detail = ERR_reason_error_string(code) != nullptr ? ERR_reason_error_string(code) : "";
    }
  }
  ERR_clear_error();
  // A distrusted chain is reported before a content mismatch when both were queued.
  if (untrusted) return "the signer's certificate is not trusted: " + ossl::printable(detail);
  if (mismatch) return "the file does not match its signature";
  return "the signature does not verify" + (detail.empty() ? std::string() : ": " + ossl::printable(detail));
}

void checkUse(X509* leaf) {
  // Absent extensions place no limit; present ones must allow signing code.
  uint32_t keyUsage = X509_get_key_usage(leaf);
  if ((keyUsage & KU_DIGITAL_SIGNATURE) == 0) {
    throw Invalid{"the signer's certificate does not allow digital signatures"};
  }
  uint32_t extended = X509_get_extended_key_usage(leaf);
  if ((extended & (XKU_CODE_SIGN | XKU_ANYEKU)) == 0) {
    throw Invalid{"the signer's certificate does not allow code signing"};
  }
}

void checkOrganisation(X509* leaf, const std::string& wanted) {
  X509_NAME* subject = X509_get_subject_name(leaf);
  std::optional<std::string> found;
  int count = 0;
  // Starting from -1, each call returns the next organisation entry after i, so every organisation
  // entry of the subject is counted.
  for (int i = -1; (i = X509_NAME_get_index_by_NID(subject, NID_organizationName, i)) >= 0;) {
    ++count;
    unsigned char* utf8 = nullptr;
    int length = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, i)));
    if (length < 0) throw Invalid{"the signer's organisation name cannot be read"};
    found = std::string(reinterpret_cast<char*>(utf8), static_cast<size_t>(length));
    OPENSSL_free(utf8);
  }
  // E.g. a subject with two organisation entries is refused even when one of them equals the
  // wanted name.
  if (count != 1) {
    throw Invalid{"the signer's certificate names " + std::to_string(count) +
                  " organisations; exactly one is required"};
  }
  if (*found != wanted) {
    throw Invalid{"signed by \"" + ossl::printable(*found) + "\", not \"" + ossl::printable(wanted) + "\""};
  }
}

}  // namespace

Verdict SignatureVerifier::verify(const std::string& file, const Requirement& requirement) const {
  try {
    Fd content = openRegular(file, "the file");
    // The signature is the file's own path with ".p7s" appended.
    std::string signaturePath = file + ".p7s";
    Fd signatureFd = openRegular(signaturePath, "the signature " + signaturePath);
    std::string signature = readSmall(signatureFd, signaturePath);
    // BIO_NOCLOSE leaves the descriptor to content, which closes it after judge returns.
    ossl::BioPtr contentBio(BIO_new_fd(content.get(), BIO_NOCLOSE));
    if (!contentBio) throw Invalid{"out of memory"};
    return judge(contentBio.get(), signature, signaturePath, requirement);
  } catch (const Invalid& invalid) {
    ERR_clear_error();
    return {false, invalid.reason};
  }
}

Verdict SignatureVerifier::verifyBytes(std::string_view content, std::string_view signature,
                                       const std::string& signatureLabel, const Requirement& requirement) const {
  // The same size cap as for a signature file read from disk.
  if (signature.size() > static_cast<std::size_t>(kMaxSignatureSize)) {
    return {false, "signature " + signatureLabel + " is too large to be one"};
  }
  // The BIO reads content in place, which stays valid until judge returns.
  ossl::BioPtr contentBio(BIO_new_mem_buf(content.data(), static_cast<int>(content.size())));
  if (!contentBio) return {false, "out of memory"};
  return judge(contentBio.get(), std::string(signature), signatureLabel, requirement);
}

Verdict SignatureVerifier::judge(BIO* content, const std::string& signature, const std::string& signaturePath,
                                 const Requirement& requirement) const {
  try {
    ossl::CmsPtr cms = decode(signature, signaturePath);
    checkShape(cms.get(), signaturePath);
    ossl::StorePtr store = anchorStore(anchorsPath_);

    ERR_clear_error();
    // With no extra certificates CMS_verify uses those carried in the signature; CMS_BINARY
    // compares the content bytes as they are, without translating line endings.
    if (CMS_verify(cms.get(), nullptr, store.get(), content, nullptr, CMS_BINARY) != 1) {
      throw Invalid{refusal()};
    }

    // CMS_get0_signers returns a new stack of certificates owned by cms, so only the stack is
    // freed and leaf stays valid while cms lives.
    STACK_OF(X509)* signers = CMS_get0_signers(cms.get());  // borrowed certificates
    int count = signers != nullptr ? sk_X509_num(signers) : 0;
    X509* leaf = count == 1 ? sk_X509_value(signers, 0) : nullptr;
    sk_X509_free(signers);
    if (leaf == nullptr) throw Invalid{"the signature does not name exactly one signer"};
    checkUse(leaf);
    checkOrganisation(leaf, requirement.organisation);
    return {true, {}};
  } catch (const Invalid& invalid) {
    ERR_clear_error();
    return {false, invalid.reason};
  }
}

}  // namespace codesign
