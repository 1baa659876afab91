#pragma once

#include <stdexcept>
#include <string>

namespace installer {

// The organisation whose signature the installer accepts.
inline constexpr const char* kMakerOrganisation = "Orvo Interactive Inc.";

// A private copy of a package, made only of what its whole-package
// signature proves: the package is checked against the anchors and the
// maker's organisation while it is copied, item by item from the very bytes
// that were digested, into a fresh folder of this process's own (mkdtemp,
// 0700) below `tempDir`. Whatever happens to the package afterwards, the
// installer reads, loads and installs only the copy, which goes when this
// object does.
class VerifiedPackage {
 public:
  // Throws SignatureError saying why the package is refused; nothing is
  // left behind then.
  static VerifiedPackage make(const std::string& packagePath, const std::string& anchorsPath,
                              const std::string& tempDir);

  ~VerifiedPackage();
  VerifiedPackage(VerifiedPackage&& other) noexcept;
  VerifiedPackage& operator=(VerifiedPackage&&) = delete;
  VerifiedPackage(const VerifiedPackage&) = delete;

  // The copy, with the package's own file name.
  const std::string& path() const { return path_; }

 private:
  VerifiedPackage(std::string folder, std::string path) : folder_(std::move(folder)), path_(std::move(path)) {}

  std::string folder_;  // the private folder holding the copy; empty once moved from
  std::string path_;
};

class SignatureError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace installer
