#include "FuzzSupport.h"
#include "PackageManifest.h"

// What a manifest accepts, it gives back byte for byte; what it refuses, it
// refuses with an error, never a crash.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text = textOf(data, size);
  try {
    codesign::PackageManifest manifest = codesign::PackageManifest::parse(text);
    check(manifest.serialize() == text);
    for (const auto& e : manifest.entries()) {
      check(manifest.find(e.path) == &e);
      check(!e.path.empty() && e.path.front() != '/');
      check(e.path.find("..") == std::string::npos || e.path.find("/../") == std::string::npos);
    }
  } catch (const codesign::ManifestError&) {
  }
  return 0;
}
