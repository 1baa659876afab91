/*
 * Signs either a single file or a whole package folder. signFile streams the file through a file
 * BIO into sign(), which builds a detached CMS signature and returns it as DER bytes. signPackage
 * walks the package tree with Lister, which collects one manifest entry per item: its type,
 * permission bits, and either its size and SHA-256 digest or its link target. It then finishes and
 * serializes the manifest and signs those bytes from memory. Errors from the walk and from the
 * manifest are rethrown as ossl::Error, prefixed with the package path.
 */
#include "Signer.h"

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "OpenSsl.h"
#include "PackageManifest.h"
#include "PackageTree.h"

namespace codesign {
namespace {

// The DER signature of everything `content` yields.
std::string sign(BIO* content, const std::string& label, const std::string& keyPath, const std::string& certPath,
                 const std::string& chainPath) {
  ossl::PkeyPtr key = ossl::readPrivateKey(keyPath);
  ossl::X509Ptr cert = ossl::readCertificate(certPath);
  // The key must match the certificate's public key. The error queue is cleared so that this
  // failure's OpenSSL errors do not show up in a later takeErrors() message.
  if (X509_check_private_key(cert.get(), key.get()) != 1) {
    ERR_clear_error();
    throw ossl::Error("the key " + keyPath + " does not belong to the certificate " + certPath);
  }
  std::vector<ossl::X509Ptr> chain;
  // An empty chainPath means no extra certificates, and toStack then yields an empty stack.
  if (!chainPath.empty()) chain = ossl::readCertificates(chainPath);
  ossl::X509StackPtr extra = ossl::toStack(chain);

  // Binary: the bytes are signed as they are, with no line-end translation.
  constexpr unsigned int kFlags = CMS_DETACHED | CMS_BINARY | CMS_PARTIAL | CMS_NOSMIMECAP;
  // With CMS_PARTIAL and no signer, CMS_sign only starts the structure and carries `extra` as
  // certificates. The signer is added next, and CMS_final reads the content. CMS_NOSMIMECAP leaves
  // out the S/MIME capabilities attribute.
  ossl::CmsPtr cms(CMS_sign(nullptr, nullptr, extra.get(), nullptr, kFlags));
  if (!cms) throw ossl::Error("cannot start a signature: " + ossl::takeErrors());
  if (CMS_add1_signer(cms.get(), cert.get(), key.get(), EVP_sha256(), kFlags) == nullptr) {
    throw ossl::Error("cannot sign with " + certPath + ": " + ossl::takeErrors());
  }
  // CMS_final reads `content` to its end to compute the digest; CMS_DETACHED keeps those bytes out
  // of the signature.
  if (CMS_final(cms.get(), content, nullptr, kFlags) != 1) {
    throw ossl::Error("cannot sign " + label + ": " + ossl::takeErrors());
  }
  ossl::BioPtr der(BIO_new(BIO_s_mem()));
  if (!der || i2d_CMS_bio(der.get(), cms.get()) != 1) {
    throw ossl::Error("cannot encode the signature: " + ossl::takeErrors());
  }
  return ossl::contents(der.get());
}

// Lists what the walk meets, as the maker has it.
class Lister final : public TreeVisitor {
 public:
  PackageManifest manifest;

  void enterDirectory(const TreeItem& item) override { manifest.add(entryFor(item)); }
  void leaveDirectory(const TreeItem&) override {}
  void file(const TreeItem& item) override {
    ManifestEntry e = entryFor(item);
    // The size comes from the stat taken during the walk, and digestFile reads that many bytes
    // from the open descriptor.
    e.size = static_cast<std::uint64_t>(item.st.st_size);
    try {
      e.sha256 = digestFile(item.fd, e.size);
    } catch (const TreeError& error) {
      throw ossl::Error(encodeManifestPath(item.path) + ": " + error.what());
    }
    manifest.add(std::move(e));
  }
  void link(const TreeItem& item) override {
    ManifestEntry e = entryFor(item);
    e.target = item.target;
    manifest.add(std::move(e));
  }

 private:
  static ManifestEntry entryFor(const TreeItem& item) {
    // 07000 covers the set-user-id, set-group-id and sticky bits. Links skip this check and,
    // below, get no mode at all.
    if ((item.st.st_mode & 07000) != 0 && item.type != ManifestEntry::Type::Link) {
      throw ossl::Error(encodeManifestPath(item.path) + " has set-id or sticky bits; a package may not");
    }
    ManifestEntry e;
    e.path = item.path;
    e.type = item.type;
    if (item.type != ManifestEntry::Type::Link) e.mode = item.st.st_mode & 0777;
    return e;
  }
};

}  // namespace

void signFile(const std::string& file, const std::string& keyPath, const std::string& certPath,
              const std::string& chainPath) {
  struct stat st {};
  // stat follows symbolic links, so a link to a regular file is accepted, while folders and
  // special files are refused.
  if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) throw ossl::Error(file + " is not a readable file");
  ossl::BioPtr content(BIO_new_file(file.c_str(), "rb"));
  if (!content) throw ossl::Error("cannot read " + file + ": " + ossl::takeErrors());
  // The signature is computed before anything is written, so any failure in sign() leaves an
  // existing FILE.p7s untouched.
  ossl::writeFileAtomically(file + ".p7s", sign(content.get(), file, keyPath, certPath, chainPath), 0644);
}

void signPackage(const std::string& package, const std::string& keyPath, const std::string& certPath,
                 const std::string& chainPath) {
  UniqueFd root(::open(package.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (root.get() < 0) throw ossl::Error(package + ": " + std::strerror(errno));
  std::string folder = kSignatureFolder;
  // The first component of the signature folder: "Contents/_PackageSignature" gives "Contents".
  // Without a slash, find returns npos and substr keeps the whole string.
  std::string contents = folder.substr(0, folder.find('/'));
  struct stat st {};
  // AT_SYMLINK_NOFOLLOW means a symbolic link named like the folder is refused, even when it leads
  // to a folder.
  if (::fstatat(root.get(), contents.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) {
    throw ossl::Error(package + " is not a package: it has no " + contents + " folder");
  }

  Lister lister;
  std::string manifest;
  try {
    walkPackageTree(root.get(), lister);
    // The manifest must be finished before serialize() is called.
    lister.manifest.finish();
    manifest = lister.manifest.serialize();
  } catch (const TreeError& e) {
    throw ossl::Error(package + ": " + e.what());
  } catch (const ManifestError& e) {
    throw ossl::Error(package + ": " + e.what());
  }

  // The read-only memory BIO points into `manifest`, which must stay alive and unchanged until
  // sign() returns.
  ossl::BioPtr content(BIO_new_mem_buf(manifest.data(), static_cast<int>(manifest.size())));
  if (!content) throw ossl::Error("out of memory");
  std::string signature = sign(content.get(), package, keyPath, certPath, chainPath);

  const std::string dir = package + "/" + folder;
  // EEXIST is accepted so that signing again reuses the folder. The lstat that follows refuses a
  // link or a file standing in its place.
  if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) throw ossl::Error("cannot create " + dir + ": " + std::strerror(errno));
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) throw ossl::Error(dir + " is not a folder");
  // A reader between the two writes sees a list and a signature that do
  // not match, and refuses; never a list it should not trust.
  ossl::writeFileAtomically(dir + "/" + kManifestName, manifest, 0644);
  ossl::writeFileAtomically(dir + "/" + kManifestSignatureName, signature, 0644);
}

}  // namespace codesign
