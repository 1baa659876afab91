/*
 * Checks a published folder before release. The version file is read and parsed, and each
 * installer entry in it is then checked on its own, its problem or its summary going into the
 * report rather than stopping the run. For one entry, the image named by its address must be a
 * regular file in the folder. It is attached inside a private work folder, and the package on it
 * is verified and copied out. The copied archive's signature is verified separately, and the main
 * application's version in the payload is compared with the entry's minimum.
 */
#include "PublishedFolderCheck.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <memory>

#include "CXpdReader.h"
#include "DiskImage.h"
#include "LauncherConstants.h"
#include "PackageTree.h"
#include "PackageVerifier.h"
#include "PrivateFolder.h"
#include "PublishError.h"
#include "SignatureVerifier.h"
#include "VersionFile.h"
#include "platform/ArchivePath.h"
#include "platform/PropertyList.h"

namespace publish {
namespace {

namespace fs = std::filesystem;

std::string versionText(const CXpdReader::Version& v) {
  return std::to_string(v[0]) + "." + std::to_string(v[1]) + "." + std::to_string(v[2]) + "." + std::to_string(v[3]);
}

struct ReadFree {
  // Deleter that lets unique_ptr free the archive reader on every return and throw.
  void operator()(archive* a) const { archive_read_free(a); }
};

// CFBundleShortVersionString of the payload's main application; throws
// PublishError when the payload holds none.
std::string payloadApplicationVersion(const std::string& payload) {
  std::unique_ptr<archive, ReadFree> in(archive_read_new());
  // All filters and formats are enabled, so the gzip'd pax payload opens without naming its
  // format.
  archive_read_support_filter_all(in.get());
  archive_read_support_format_all(in.get());
  if (archive_read_open_filename(in.get(), payload.c_str(), 65536) != ARCHIVE_OK) {
    throw PublishError("payload: " + std::string(archive_error_string(in.get())));
  }
  archive_entry* entry = nullptr;
  for (;;) {
    int r = archive_read_next_header(in.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    // Codes below ARCHIVE_WARN are errors; a warning still lets the entry be read.
    if (r < ARCHIVE_WARN) throw PublishError("payload: " + std::string(archive_error_string(in.get())));
    std::string path, why;
    // An entry whose path safeArchivePath refuses stops the whole check rather than being skipped.
    if (!platform::safeArchivePath(archive_entry_pathname(entry), path, why)) throw PublishError("payload: " + why);
    size_t slash = path.find('/');
    // Only a regular file at exactly TOP.app/Contents/Info.plist counts:
    // "Foo.app/Contents/Info.plist" matches, while a nested
    // "Foo.app/Contents/Frameworks/Bar.app/Contents/Info.plist" does not.
    if (slash == std::string::npos || !path.substr(0, slash).ends_with(".app") ||
        path.substr(slash) != "/Contents/Info.plist" || archive_entry_filetype(entry) != AE_IFREG) {
      continue;
    }
    // The size is checked before anything is allocated for it.
    if (archive_entry_size(entry) > static_cast<la_int64_t>(platform::kMaxPropertyFileBytes)) {
      throw PublishError("payload: " + path + " is too large");
    }
    std::string bytes(static_cast<size_t>(archive_entry_size(entry)), '\0');
    // A short read counts as failure, since only the whole property list can be parsed.
    if (archive_read_data(in.get(), bytes.data(), bytes.size()) != static_cast<la_ssize_t>(bytes.size())) {
      throw PublishError("payload: " + path + " cannot be read");
    }
    auto strings = platform::parsePlistStrings(bytes);
    // An unparsable list or another bundle identifier is skipped, because a later top-level
    // application may be the main one.
    if (!strings) continue;
    auto id = strings->find("CFBundleIdentifier");
    if (id == strings->end() || id->second != launcher::kMainAppBundleId) continue;
    auto version = strings->find("CFBundleShortVersionString");
    if (version == strings->end()) throw PublishError("payload: " + path + " has no CFBundleShortVersionString");
    return version->second;
  }
  throw PublishError("payload: no application " + std::string(launcher::kMainAppBundleId));
}

// The image's file name in the folder, from its address.
std::string imageName(const std::string& uri, const std::string& baseUrl) {
  std::string name;
  // With a base, the address must start with the base plus a slash and the rest is the file name:
  // base "host/rel" and address "host/rel/x.dmg" give "x.dmg".
  if (!baseUrl.empty()) {
    std::string base = baseUrl.ends_with('/') ? baseUrl : baseUrl + "/";
    if (!uri.starts_with(base)) throw PublishError("C2_URI " + uri + " is not below " + base);
    name = uri.substr(base.size());
  } else {
    // Without a base, the query and fragment are cut and the last path part kept: "a/b/x.dmg?v=2"
    // gives "x.dmg". When there is no slash, rfind's npos plus one wraps to 0 and the whole name
    // stays.
    name = uri.substr(0, uri.find_first_of("?#"));
    name = name.substr(name.rfind('/') + 1);
  }
  // A name holding a slash would reach below the folder, and empty, "." and ".." name no file in
  // it.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
    throw PublishError("C2_URI " + uri + " names no file of the folder");
  }
  return name;
}

// Everything about one entry; throws PublishError at the first problem.
std::string checkEntry(const std::string& folder, const XpdUpdaterInfo& entry, const CheckOptions& options,
                       const codesign::Requirement& requirement) {
  std::string uri = CXpdReader::GetValue(entry, kUriKey);
  if (uri.empty()) throw PublishError("no C2_URI");
  std::string name = imageName(uri, options.baseUrl);
  std::string image = folder + "/" + name;
  struct stat st{};
  // lstat, so a symbolic link named as the image is refused rather than followed.
  if (::lstat(image.c_str(), &st) != 0) throw PublishError("image " + name + " is missing from " + folder);
  if (!S_ISREG(st.st_mode)) throw PublishError("image " + name + " is not a regular file");

  // The work folder, with its volume and copy subfolders, goes when this function returns or
  // throws.
  PrivateFolder work("tsl-publish-verify");
  std::string volume = work.path() + "/volume";
  std::string copy = work.path() + "/copy";
  fs::create_directory(volume);
  fs::create_directory(copy);
  if (auto attached = hdiutil::DiskImage::attach(image, volume); !attached.ok) {
    throw PublishError(name + " does not attach: " + attached.error);
  }
  std::string package = volume + "/" + launcher::kPackageName;
  // symlink_status, so a link on the volume is not taken for the package.
  if (!fs::is_directory(fs::symlink_status(package))) {
    throw PublishError(name + " holds no " + std::string(launcher::kPackageName));
  }
  codesign::UniqueFd copyFd(::open(copy.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (copyFd.get() < 0) throw PublishError(copy + ": cannot be opened");
  // The verifier copies the package into copy, and every later step reads that copy, not the
  // volume.
  auto whole = codesign::PackageVerifier(options.anchors).verify(package, requirement, copyFd.get());
  if (!whole.valid) throw PublishError(name + ": the whole-package signature does not verify: " + whole.reason);
  std::string archivePath = copy + "/Contents/Archive.pax.gz";
  // The archive carries its own signature, checked separately from the whole-package one.
  auto archiveSignature = codesign::SignatureVerifier(options.anchors).verify(archivePath, requirement);
  if (!archiveSignature.valid) {
    throw PublishError(name + ": the archive's signature does not verify: " + archiveSignature.reason);
  }
  std::string version = payloadApplicationVersion(archivePath);
  std::string minimum = CXpdReader::GetValue(entry, kProductVersionMinKey);
  // A payload older than the entry's minimum is refused, as the message explains.
  if (CXpdReader::ParseVersion(version) < CXpdReader::ParseVersion(minimum)) {
    throw PublishError(name + " holds version " + version + ", below the entry's minimum " + minimum +
                       ": users below the minimum would be offered it again after installing it");
  }
  return name + " holds version " + version + " (minimum " + (minimum.empty() ? "none" : minimum) + ")";
}

}  // namespace

CheckReport checkPublishedFolder(const std::string& folder, const CheckOptions& options) {
  CheckReport report;
  const std::string file = folder + "/" + kVersionFileName;
  std::string bytes;
  try {
    // The limit 4u << 20 is 4 MiB. A missing, non-regular or larger file becomes the report's only
    // problem, and the check ends there.
    bytes = readFileCapped(file, 4u << 20);
  } catch (const PublishError& e) {
    report.problems.push_back(e.what());
    return report;
  }
  CXpdReader reader;
  // A parse failure means the section header line is absent.
  if (!reader.Parse(bytes.data(), bytes.size())) {
    report.problems.push_back(file + ": no line \"" + std::string(CXpdReader::kSectionHeader) +
                              "\"; the launcher cannot use this file");
    return report;
  }
  if (reader.Entries().empty()) {
    report.problems.push_back(file + ": no installer entry (\"" + std::string(CXpdReader::kSubSectionPrefix) +
                              std::string(CXpdReader::kPlatformMac) + "RELEASE]\")");
    return report;
  }
  codesign::Requirement requirement{options.organisation};
  // Entries are checked independently: an exception from one becomes a problem labelled with its
  // version, and the rest still run.
  for (const auto& entry : reader.Entries()) {
    std::string label = "mac" + versionText(entry->version);
    try {
      report.good.push_back(label + ": " + checkEntry(folder, *entry, options, requirement));
    } catch (const std::exception& e) {
      report.problems.push_back(label + ": " + e.what());
    }
  }
  return report;
}

}  // namespace publish
