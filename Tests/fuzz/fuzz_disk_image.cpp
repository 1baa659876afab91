// The disk-image reader behind "hdiutil attach": the input is an ISO 9660
// image from its volume descriptors on (the 16 sectors of system area
// before them, which readers skip, are zeros supplied here), attached into
// a fresh mount point and detached again.
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "DiskImage.h"
#include "FuzzFiles.h"
#include "FuzzSupport.h"

namespace {

constexpr std::size_t kSystemArea = 16 * 2048;
// The reader looks well past the volume descriptors before it starts.
constexpr off_t kMinImageBytes = 64 * 1024;
// Bounds on what one input may expand to, so that a run stays short and
// small: every file written is capped at this, and an image that would
// extract more, or more entries, is skipped.
constexpr rlim_t kMaxFileBytes = 64u << 20;
constexpr std::uint64_t kMaxExtractedBytes = 64u << 20;
constexpr std::size_t kMaxEntries = 4096;

// Whether extracting the image stays within the bounds above.
bool withinBounds(const std::string& image) {
  archive* in = archive_read_new();
  if (in != nullptr) archive_read_support_format_iso9660(in);
  return expandsWithin(in, image, kMaxExtractedBytes, kMaxEntries);
}

bool isEmptyFolder(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && namesIn(path).empty();
}

}  // namespace

// libarchive allocates what a directory record says the directory holds (up
// to 4 GiB) before it finds the image too short for it. Here such a malloc
// fails, as on a machine without the memory, rather than taking seconds
// under the sanitizer and tripping libFuzzer's limit on single allocations.
// operator new still aborts when it cannot allocate.
extern "C" const char* __asan_default_options() {
  return "allocator_may_return_null=1:max_allocation_size_mb=1024";
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& folder = privateFolder("image", kMaxFileBytes);
  const std::string image = folder + "/image.iso";
  const std::string mountPoint = folder + "/volume";
  static const std::string zeros(kSystemArea, '\0');
  if (!writeParts(image, {zeros, std::string_view(reinterpret_cast<const char*>(data), size)}, kMinImageBytes) ||
      !withinBounds(image)) {
    return 0;
  }
  check(::mkdir(mountPoint.c_str(), 0700) == 0);
  const std::string before = workingFolder();

  auto attached = hdiutil::DiskImage::attach(image, mountPoint);
  check(workingFolder() == before);
  struct stat st {};
  check(::lstat(mountPoint.c_str(), &st) == 0 && S_ISDIR(st.st_mode));
  if (!attached.ok) {
    // A failed attach takes back everything, the mount point's mode too.
    check(!attached.error.empty());
    check(isEmptyFolder(mountPoint));
    check((st.st_mode & 07777) == 0700);
  }
  auto detached = hdiutil::DiskImage::detach(mountPoint, folder);
  check(detached.ok);
  check(isEmptyFolder(mountPoint));
  check(::rmdir(mountPoint.c_str()) == 0);
  // Nothing was written beside the mount point.
  check(namesIn(folder) == std::vector<std::string>{"image.iso"});
  return 0;
}
