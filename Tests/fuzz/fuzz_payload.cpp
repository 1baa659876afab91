// The installer's payload reader: the input is a payload archive (a
// gzip'd pax or ustar archive; input that is not gzip is compressed here
// first, so that the fuzzer's bytes reach the archive reader), installed
// into a fresh target folder, which is removed again.
#include <archive.h>
#include <archive_entry.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "FuzzFiles.h"
#include "FuzzSupport.h"
#include "PayloadInstaller.h"

namespace {

// Bounds on what one input may expand to, as in fuzz_disk_image.
constexpr rlim_t kMaxFileBytes = 64u << 20;
constexpr std::uint64_t kMaxExtractedBytes = 64u << 20;
constexpr std::size_t kMaxEntries = 4096;

bool writeGzipped(const std::string& path, std::string_view bytes) {
  archive* out = archive_write_new();
  if (out == nullptr) return false;
  archive_entry* entry = archive_entry_new();
  archive_entry_set_pathname(entry, "payload");
  archive_entry_set_filetype(entry, AE_IFREG);
  archive_entry_set_size(entry, static_cast<la_int64_t>(bytes.size()));
  bool ok = archive_write_set_format_raw(out) == ARCHIVE_OK && archive_write_add_filter_gzip(out) == ARCHIVE_OK &&
            archive_write_open_filename(out, path.c_str()) == ARCHIVE_OK &&
            archive_write_header(out, entry) == ARCHIVE_OK &&
            archive_write_data(out, bytes.data(), bytes.size()) == static_cast<la_ssize_t>(bytes.size()) &&
            archive_write_close(out) == ARCHIVE_OK;
  archive_entry_free(entry);
  archive_write_free(out);
  return ok;
}

// Whether installing the payload stays within the bounds above.
bool withinBounds(const std::string& payload) {
  archive* in = archive_read_new();
  if (in != nullptr) {
    archive_read_support_filter_gzip(in);
    archive_read_support_format_tar(in);
  }
  return expandsWithin(in, payload, kMaxExtractedBytes, kMaxEntries);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& folder = privateFolder("payload", kMaxFileBytes);
  const std::string payload = folder + "/Archive.pax.gz";
  const std::string target = folder + "/Applications";
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  bool written = bytes.starts_with("\x1f\x8b") ? writeParts(payload, {bytes}) : writeGzipped(payload, bytes);
  if (!written || !withinBounds(payload)) return 0;
  const std::string before = workingFolder();

  std::vector<std::string> items;
  bool installed = false;
  try {
    items = installer::PayloadInstaller().install(payload, target);
    installed = true;
  } catch (const installer::PayloadError& e) {
    check(e.what()[0] != '\0');
  }
  check(workingFolder() == before);
  // All or nothing: the new items, each in place, or an empty target;
  // never the staging folder or its lock.
  auto present = namesIn(target);
  if (installed) {
    check(!items.empty());
    check(present == items);
  } else {
    check(present.empty());
  }
  check(removeTree(target));
  check(namesIn(folder) == std::vector<std::string>{"Archive.pax.gz"});
  return 0;
}
