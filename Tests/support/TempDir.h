#pragma once

#include <string>
#include <string_view>

// A fresh directory for one test, made with mkdtemp under TMPDIR (else
// /tmp) and removed with everything in it when the object goes; removal
// first restores owner permissions a test may have taken away, and never
// follows symbolic links out of the directory. Throws std::runtime_error
// when the directory cannot be made.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + relative.
  std::string operator/(std::string_view relative) const;
  // Makes the folder `relative` (with its parents); returns its full path.
  std::string makeDir(std::string_view relative) const;
  // Writes `content` to the file `relative` (parents made as needed);
  // returns its full path. Throws std::runtime_error on failure.
  std::string writeFile(std::string_view relative, std::string_view content) const;

 private:
  std::string path_;
};
