#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace publish {

// A folder of this process's own under TMPDIR (else /tmp), made with
// mkdtemp (0700, so no other user can plant anything in it) and removed
// with everything in it when the object goes. Throws PublishError when it
// cannot be made.
class PrivateFolder {
 public:
  explicit PrivateFolder(const std::string& prefix);
  ~PrivateFolder();
  PrivateFolder(const PrivateFolder&) = delete;
  PrivateFolder& operator=(const PrivateFolder&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The bytes of the regular file `path`; throws PublishError when it cannot
// be read or holds more than `limit` bytes.
std::string readFileCapped(const std::string& path, std::size_t limit);

// Writes `content` to `path` (replacing it); throws PublishError.
void writeFile(const std::string& path, std::string_view content);

}  // namespace publish
