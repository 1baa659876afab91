#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace installer {

// A directory-form package as the installer opens it:
//
//   X.pkg/Contents/Archive.pax.gz
//       The payload: a gzip'd pax (or ustar) archive. Its top-level entries
//       ("Tessel Dezerudav.app", ...) are installed into the applications
//       folder.
//   X.pkg/Contents/Plugins/InstallerSections.plist
//       Optional. An XML (or binary) property-list dictionary whose key
//       "SectionOrder" is an array of strings, each either a built-in
//       section ("Introduction", "Install", "Summary") or the file name of a
//       plug-in bundle in Contents/Plugins ("PreparingSection.bundle").
//       Sections before "Install" run before the payload is installed,
//       those after it once it is in place. "Install" must appear exactly
//       once, the other built-ins at most once. Without the file the order
//       is Introduction, Install, Summary.
//   X.pkg/Contents/Plugins/<Name>.bundle
//       A plug-in bundle: Contents/Info.plist (CFBundleExecutable, ...),
//       Contents/MacOS/<executable> exporting installer::kPluginFactorySymbol,
//       Contents/Resources/<language>.lproj/Localizable.strings.
class Package {
 public:
  struct Section {
    enum Kind { Introduction, Install, Summary, Plugin };
    Kind kind;
    std::string bundlePath;  // Plugin only: the bundle's full path
  };

  // Throws PackageError when `path` is not a package or its section list
  // is unusable. Does not look at the payload.
  static Package open(const std::string& path);

  const std::string& path() const { return path_; }
  // "X" for "X.pkg": what the installer's window calls the product.
  const std::string& name() const { return name_; }
  std::string payloadPath() const { return path_ + "/Contents/Archive.pax.gz"; }
  const std::vector<Section>& sections() const { return sections_; }

 private:
  std::string path_;
  std::string name_;
  std::vector<Section> sections_;
};

class PackageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A section list names no more sections than this, none longer than a file
// name may be.
inline constexpr std::size_t kMaxSections = 256;
inline constexpr std::size_t kMaxSectionNameBytes = 255;

// The SectionOrder names of an InstallerSections.plist's bytes, as they
// stand (Package::open judges them). Throws PackageError, its message
// starting with `label`, when the bytes are beyond the caps of
// platform::parsePlistCapped or no dictionary, or SectionOrder is missing,
// no array, holds something other than strings, more than kMaxSections
// names, or a name longer than kMaxSectionNameBytes.
std::vector<std::string> parseSectionOrder(std::string_view bytes, const std::string& label);

}  // namespace installer
