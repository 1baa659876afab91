/*
 * Builds one release from start to finish. makeRelease works out the image name and address,
 * checks the entry and the request, and runs updateVersionFile on the current version file before
 * anything is made. makePackage copies the application and plug-ins into a private work folder and
 * writes the release version into each copy's Info.plist. It then writes the payload archive and
 * the section list, signs the archive and then the whole package, and reopens the package with the
 * installer's reader. The package goes into a disk image in the published folder. Only after that
 * is the version file read again, updated and replaced atomically with its old permission bits.
 */
#include "Release.h"

#include <archive_entry.h>
#include <plist/plist.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <regex>
#include <set>

#include "CXpdReader.h"
#include "DiskImage.h"
#include "LauncherConstants.h"
#include "Package.h"
#include "PrivateFolder.h"
#include "PublishError.h"
#include "Signer.h"
#include "TreeArchive.h"
#include "VersionFile.h"
#include "platform/AtomicFile.h"
#include "platform/PropertyList.h"

namespace publish {
namespace {

namespace fs = std::filesystem;

// The one key setBundleVersion overwrites in each copied bundle.
constexpr const char* kShortVersionKey = "CFBundleShortVersionString";
// Sections the installer supplies itself. Any other entry in ReleaseRequest::sections must be a
// plug-in bundle path. This list is also the order used when the request gives none.
constexpr const char* kBuiltInSections[] = {"Introduction", "Install", "Summary"};

// Exact, case-sensitive match against the three names.
bool isBuiltIn(const std::string& section) {
  for (const char* name : kBuiltInSections) {
    if (section == name) return true;
  }
  return false;
}

// Reads at most kMaxPropertyFileBytes and parses the bytes. A text that does not parse, or whose
// root is not a dictionary, throws, so callers can set keys on the result without checking its
// type.
platform::OwnedPlist readDictionary(const std::string& path) {
  auto root = platform::parsePlistCapped(readFileCapped(path, platform::kMaxPropertyFileBytes));
  if (!root || plist_get_node_type(root->get()) != PLIST_DICT) {
    throw PublishError(path + ": not a property-list dictionary");
  }
  return std::move(*root);
}

// A null buffer from plist_to_xml counts as failure. The XML is copied into a std::string before
// the library buffer is freed.
void writePlist(const std::string& path, plist_t root) {
  char* xml = nullptr;
  uint32_t length = 0;
  plist_to_xml(root, &xml, &length);
  if (xml == nullptr) {
    throw PublishError(path + ": cannot be written as a property list");
  }
  std::string text(xml, length);
  plist_to_xml_free(xml);
  writeFile(path, text);
}

// The bundle's version is what the launcher and the preparing pane compare.
void setBundleVersion(const std::string& bundle, const std::string& version) {
  // Only the short version string is replaced and every other key is kept. The file is written
  // back as XML through writePlist.
  std::string info = bundle + "/Contents/Info.plist";
  auto root = readDictionary(info);
  plist_dict_set_item(root.get(), kShortVersionKey, plist_new_string(version.c_str()));
  writePlist(info, root.get());
}

// A bundle without CFBundleIdentifier yields an empty string, which checkRequest then rejects as
// not matching kMainAppBundleId.
std::string bundleIdentifier(const std::string& bundle) {
  auto strings = platform::readPlistStrings(bundle + "/Contents/Info.plist");
  if (!strings) throw PublishError(bundle + ": no readable Contents/Info.plist");
  auto id = strings->find("CFBundleIdentifier");
  return id == strings->end() ? std::string() : id->second;
}

// copy_symlinks copies symbolic links inside the bundle as links rather than copying their
// targets. Errors come back through ec and are rethrown as PublishError.
void copyBundle(const std::string& from, const std::string& to) {
  std::error_code ec;
  fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
  if (ec) throw PublishError(from + ": cannot be copied: " + ec.message());
}

// Trailing slashes are stripped so that "X.bundle/" yields "X.bundle" and not an empty filename.
// The size check keeps a lone "/" intact.
std::string fileName(const std::string& path) {
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.ends_with('/')) trimmed.pop_back();
  return fs::path(trimmed).filename().string();
}

// Checks run in order and the first failure throws. The version must be 1 to 4 dotted numbers of
// up to 9 digits each: "2.5" passes, while "v2" and "1.2.3.4.5" fail.
void checkRequest(const ReleaseRequest& r, const std::string& imageName) {
  static const std::regex kVersion(R"([0-9]{1,9}(\.[0-9]{1,9}){0,3})");
  if (!std::regex_match(r.version, kVersion)) {
    throw PublishError("version \"" + r.version + "\": expected up to four dotted numbers such as 2.5.0.0");
  }
  // Versions are compared after ParseVersion, not as text.
  if (CXpdReader::ParseVersion(r.version) < CXpdReader::ParseVersion(r.minimumVersion)) {
    throw PublishError("version " + r.version + " is below the minimum " + r.minimumVersion +
                       ": users below the minimum would be offered it again after installing it");
  }
  if (!r.baseUrl.starts_with("http://") && !r.baseUrl.starts_with("https://")) {
    throw PublishError("base address \"" + r.baseUrl + "\": expected http://... or https://...");
  }
  // The image name must be a bare file name: no directory part, no leading dot (which also rejects
  // ".dmg" on its own) and ending in ".dmg".
  if (imageName.empty() || imageName.front() == '.' || imageName.find('/') != std::string::npos ||
      !imageName.ends_with(".dmg")) {
    throw PublishError("image name \"" + imageName + "\": expected a file name ending in .dmg");
  }
  if (!fs::is_directory(r.application) || !r.application.ends_with(".app")) {
    throw PublishError(r.application + ": not an application bundle");
  }
  // The application is identified by its bundle identifier, not by its file name.
  if (bundleIdentifier(r.application) != launcher::kMainAppBundleId) {
    throw PublishError(r.application + ": not the application " + std::string(launcher::kMainAppBundleId));
  }
  // Plug-ins are copied into Plugins under their file names, so two paths ending in the same name
  // would collide. Built-in names are skipped and may repeat.
  std::set<std::string> names;
  for (const auto& section : r.sections) {
    if (isBuiltIn(section)) continue;
    if (!fs::is_directory(section) || !section.ends_with(".bundle")) {
      throw PublishError("section " + section + ": neither Introduction, Install, Summary nor a plug-in bundle");
    }
    if (!names.insert(fileName(section)).second) throw PublishError("plug-in " + fileName(section) + " given twice");
  }
}

// A missing file yields an empty string, which updateVersionFile treats as a new file.
// symlink_status counts a dangling symbolic link as present, so such a path is read rather than
// treated as absent.
std::string readVersionFile(const std::string& folder) {
  std::string path = folder + "/" + kVersionFileName;
  if (!fs::exists(fs::symlink_status(path))) return {};
  // The launcher refuses larger answers.
  return readFileCapped(path, 4u << 20);
}

// Payload entries belong to whoever installs them, not to the maker's account.
hdiutil::Outcome ownedByRoot(archive_entry* entry, const std::string&, const std::string&) {
  // Every payload entry is rewritten to root:root. The callback never reports failure.
  archive_entry_set_uid(entry, 0);
  archive_entry_set_gid(entry, 0);
  archive_entry_set_uname(entry, "root");
  archive_entry_set_gname(entry, "root");
  return hdiutil::Outcome::success();
}

// Layout: work/payload holds the application copy, and package/Contents holds Archive.pax.gz and
// Plugins with the plug-in copies and InstallerSections.plist.
void makePackage(const ReleaseRequest& r, const std::string& work, const std::string& package) {
  const std::string payload = work + "/payload";
  fs::create_directories(payload);
  const std::string app = payload + "/" + fileName(r.application);
  copyBundle(r.application, app);
  // Only the copy is stamped; the source bundle is not modified.
  setBundleVersion(app, r.version);

  const std::string contents = package + "/Contents";
  const std::string plugins = contents + "/Plugins";
  fs::create_directories(plugins);
  if (auto written = hdiutil::writePaxArchive(payload, contents + "/Archive.pax.gz", ownedByRoot); !written.ok) {
    throw PublishError("payload: " + written.error);
  }

  std::vector<std::string> order = r.sections;
  // An empty request falls back to Introduction, Install, Summary.
  if (order.empty()) order.assign(std::begin(kBuiltInSections), std::end(kBuiltInSections));
  plist_t sectionOrder = plist_new_array();
  for (const auto& section : order) {
    // Plug-ins are listed under their bundle file name, the same name they are copied to in
    // Plugins.
    std::string name = isBuiltIn(section) ? section : fileName(section);
    if (!isBuiltIn(section)) {
      copyBundle(section, plugins + "/" + name);
      setBundleVersion(plugins + "/" + name, r.version);
    }
    plist_array_append_item(sectionOrder, plist_new_string(name.c_str()));
  }
  // plist_dict_set_item hands sectionOrder to the dictionary, so freeing the OwnedPlist frees
  // both.
  platform::OwnedPlist list(plist_new_dict());
  plist_dict_set_item(list.get(), "SectionOrder", sectionOrder);
  writePlist(plugins + "/InstallerSections.plist", list.get());

  try {
    // The archive is signed first because the package signature covers the archive's signature
    // file.
    codesign::signFile(contents + "/Archive.pax.gz", r.key, r.certificate, r.chain);
    // The whole package last, the archive's signature included.
    codesign::signPackage(package, r.key, r.certificate, r.chain);
  } catch (const std::exception& e) {
    throw PublishError(std::string("signing: ") + e.what());
  }
  try {
    // The finished package is opened as the installer would open it. Only PackageError is
    // translated; other exceptions pass through unchanged.
    installer::Package::open(package);
  } catch (const installer::PackageError& e) {
    throw PublishError(std::string("the installer would refuse the package: ") + e.what());
  }
}

}  // namespace

ReleaseResult makeRelease(const ReleaseRequest& r) {
  std::string imageName =
      r.imageName.empty() ? "TSLInstaller-" + r.version + "-mac" + r.systemRelease + ".dmg" : r.imageName;
  std::string base = r.baseUrl.ends_with('/') ? r.baseUrl : r.baseUrl + "/";
  EntryValues entry{r.systemRelease, base + imageName, r.protocolVersion, r.minimumVersion};
  // The entry values are checked before the request, so a bad system release or C2 value is
  // reported first.
  checkEntryValues(entry);
  checkRequest(r, imageName);
  std::error_code ec;
  fs::create_directories(r.folder, ec);
  if (ec) throw PublishError(r.folder + ": " + ec.message());
  // A file the release could not update fails before anything is made.
  updateVersionFile(readVersionFile(r.folder), entry);

  // All intermediate files live under this private folder, and the package path lies in its
  // "image" subfolder that becomes the disk image.
  PrivateFolder work("tsl-publish");
  const std::string imageSource = work.path() + "/image";
  makePackage(r, work.path(), imageSource + "/" + launcher::kPackageName);
  const std::string image = r.folder + "/" + imageName;
  // The image is written straight into the published folder, before the version file points to it.
  if (auto made = hdiutil::DiskImage::create(imageSource, image, "TSLInstaller", true); !made.ok) {
    throw PublishError("disk image: " + made.error);
  }

  // The version file is read again here rather than reusing the trial result, so the update is
  // applied to the bytes on disk at this moment.
  std::string updated = updateVersionFile(readVersionFile(r.folder), entry);
  struct stat st{};
  // Keeps the existing file's permission bits, masked to 0777. A file that cannot be stat'ed, such
  // as a new one, gets 0644.
  mode_t mode = ::stat((r.folder + "/" + kVersionFileName).c_str(), &st) == 0 ? (st.st_mode & 0777) : 0644;
  if (!platform::replaceFileAtomically(r.folder, kVersionFileName, updated, mode)) {
    throw PublishError(r.folder + "/" + kVersionFileName + ": cannot be written");
  }
  // Returns the image's path and the address the entry now gives.
  return {image, entry.uri};
}

}  // namespace publish
