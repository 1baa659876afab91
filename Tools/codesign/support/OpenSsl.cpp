/*
 * OpenSSL helpers. takeErrors drains the thread's error queue into one escaped line. The PEM
 * readers open files through BIOs and turn every failure into ossl::Error, while toStack builds
 * reference-owning certificate stacks. writeFileAtomically replaces a file through a temporary
 * file that is synced, given its mode and renamed.
 */
#include "OpenSsl.h"

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace ossl {

namespace {

// Reads errno at the moment of the call, so callers must build the message before any other call
// can change errno.
std::string systemError(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

BioPtr openForReading(const std::string& path) {
  BioPtr bio(BIO_new_file(path.c_str(), "rb"));
  if (!bio) {
    // The OpenSSL errors are dropped and the message uses errno from the failed open instead.
    ERR_clear_error();
    throw Error(systemError("cannot read", path));
  }
  return bio;
}

// Never asks a terminal for a pass phrase: an encrypted key is an error.
int refusePassphrase(char*, int, int, void*) { return -1; }

}  // namespace

std::string takeErrors() {
  std::string text;
  const char* data = nullptr;
  int flags = 0;
  // ERR_get_error_all pops the oldest error first and returns 0 once the queue is empty. Extra
  // data is shown only when it is flagged as text and is not empty.
  while (unsigned long code = ERR_get_error_all(nullptr, nullptr, nullptr, &data, &flags)) {
    if (!text.empty()) text += "; ";
    char buffer[256];
    ERR_error_string_n(code, buffer, sizeof buffer);
    text += buffer;
    if (data != nullptr && (flags & ERR_TXT_STRING) != 0 && *data != '\0') {
      text += " (";
      text += data;
      text += ")";
    }
  }
  return printable(text);
}

std::string printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    // The backslash is escaped as well, so escapes cannot be mistaken for text: a newline becomes
    // "\x0a" and a backslash becomes "\x5c".
    if (c >= 0x20 && c < 0x7f && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
      out += escaped;
    }
  }
  return out;
}

std::vector<X509Ptr> readCertificates(const std::string& path) {
  BioPtr bio = openForReading(path);
  std::vector<X509Ptr> certs;
  // The queue is cleared first so that ERR_peek_last_error below sees only errors from this file.
  ERR_clear_error();
  while (X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
    certs.emplace_back(cert);
  }
  // Running out of PEM blocks ends the loop with "no start line"; anything
  // else means a damaged block.
  unsigned long last = ERR_peek_last_error();
  if (last != 0 && !(ERR_GET_LIB(last) == ERR_LIB_PEM && ERR_GET_REASON(last) == PEM_R_NO_START_LINE)) {
    throw Error("damaged certificate in " + path + ": " + takeErrors());
  }
  ERR_clear_error();
  // Because an empty result throws here, readCertificate can always take front().
  if (certs.empty()) throw Error("no certificate in " + path);
  return certs;
}

X509Ptr readCertificate(const std::string& path) {
  auto certs = readCertificates(path);
  return std::move(certs.front());
}

PkeyPtr readPrivateKey(const std::string& path) {
  BioPtr bio = openForReading(path);
  // The callback returns -1, so an encrypted key fails to load instead of prompting.
  PkeyPtr key(PEM_read_bio_PrivateKey(bio.get(), nullptr, refusePassphrase, nullptr));
  if (!key) throw Error("no usable private key in " + path + ": " + takeErrors());
  return key;
}

X509StackPtr toStack(const std::vector<X509Ptr>& certs) {
  X509StackPtr stack(sk_X509_new_null());
  if (!stack) throw Error("out of memory");
  for (const auto& cert : certs) {
    // The stack takes its own reference, so the vector and the stack can each free theirs
    // independently.
    if (!X509_up_ref(cert.get())) throw Error("out of memory");
    if (sk_X509_push(stack.get(), cert.get()) <= 0) {
      // The reference just taken is released; the ones already pushed are freed by the stack's
      // deleter as it unwinds.
      X509_free(cert.get());
      throw Error("out of memory");
    }
  }
  return stack;
}

std::string contents(BIO* memory) {
  char* data = nullptr;
  long size = BIO_get_mem_data(memory, &data);
  // An empty BIO gives an empty string.
  if (size <= 0 || data == nullptr) return {};
  return std::string(data, static_cast<size_t>(size));
}

std::string pem(X509* cert) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio || !PEM_write_bio_X509(bio.get(), cert)) throw Error("cannot encode certificate: " + takeErrors());
  return contents(bio.get());
}

std::string pem(EVP_PKEY* key) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio || !PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr)) {
    throw Error("cannot encode private key: " + takeErrors());
  }
  return contents(bio.get());
}

void writeFileAtomically(const std::string& path, std::string_view bytes, mode_t mode) {
  std::string temp = path + ".XXXXXX";
  // The temporary file sits next to `path`, so the final rename stays within one file system.
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);  // mode 0600 until fchmod below
  if (fd < 0) throw Error(systemError("cannot create", temp));
  // The error is built before close and unlink, so it reports the errno of the step that failed.
  auto fail = [&](const char* what) {
    Error error(systemError(what, temp));
    ::close(fd);
    ::unlink(temp.c_str());
    throw error;
  };
  for (size_t done = 0; done < bytes.size();) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) fail("cannot write");
    done += static_cast<size_t>(n);
  }
  // The mode is set before the rename, so the file never appears at `path` with any other mode.
  if (::fchmod(fd, mode) != 0) fail("cannot set the mode of");
  // The data is synced before the rename, so a crash cannot leave `path` replaced by an incomplete
  // file.
  if (::fsync(fd) != 0) fail("cannot sync");
  if (::close(fd) != 0) {
    Error error(systemError("cannot write", temp));
    ::unlink(temp.c_str());
    throw error;
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    Error error(systemError("cannot replace", path));
    ::unlink(temp.c_str());
    throw error;
  }
}

}  // namespace ossl
