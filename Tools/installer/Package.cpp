/*
 * Turns a package folder's path into a Package. It makes the path absolute and normalized, takes
 * the product name from the folder name, and builds the section list from
 * Contents/Plugins/InstallerSections.plist, or uses Introduction, Install, Summary when that file
 * is absent. The plist bytes are read under a size cap, parseSectionOrder turns them into raw
 * names, and Package::open sorts each name into a built-in kind or a plug-in bundle path, refusing
 * anything else. The problems found here are thrown as PackageError.
 */
#include "Package.h"

#include <plist/plist.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/PropertyList.h"

namespace installer {
namespace {

// The cap is checked after each append, so an oversized file is refused at most one 8192-byte
// chunk past platform::kMaxPropertyFileBytes instead of being read whole.
std::string readSectionList(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw PackageError(file + ": cannot be read");
  std::string bytes;
  char buffer[8192];
  // A final partial chunk makes read() fail but still sets gcount(), so the second test keeps
  // those bytes; at end of file gcount() is 0 and the loop stops.
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    bytes.append(buffer, static_cast<std::size_t>(in.gcount()));
    if (bytes.size() > platform::kMaxPropertyFileBytes) throw PackageError(file + ": too large");
  }
  // bad() tells a real read error apart from the eof and fail state that normally ends the loop.
  if (in.bad()) throw PackageError(file + ": cannot be read");
  return bytes;
}

// A plug-in name is one file name inside Contents/Plugins, never a path
// that could reach a bundle outside the package.
bool isPluginName(const std::string& name) {
  // The length test needs at least one character before ".bundle", so ".bundle" alone is refused;
  // the leading-dot test refuses names such as "..bundle".
  return name.size() > 7 && name.ends_with(".bundle") && name.front() != '.' &&
         name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

}  // namespace

std::vector<std::string> parseSectionOrder(std::string_view bytes, const std::string& label) {
  // Malformed, whether preset or reported, is not thrown here; it falls through to the dictionary
  // check below and gets that message.
  platform::PlistProblem problem = platform::PlistProblem::Malformed;
  auto root = platform::parsePlistCapped(bytes, &problem);
  if (!root) {
    switch (problem) {
      case platform::PlistProblem::TooLarge: throw PackageError(label + ": too large");
      case platform::PlistProblem::TooDeep: throw PackageError(label + ": nested too deeply");
      case platform::PlistProblem::Malformed: break;
    }
  }
  if (!root || plist_get_node_type(root->get()) != PLIST_DICT) {
    throw PackageError(label + ": not a property-list dictionary");
  }
  plist_t order = plist_dict_get_item(root->get(), "SectionOrder");
  if (order == nullptr || plist_get_node_type(order) != PLIST_ARRAY) {
    throw PackageError(label + ": no SectionOrder array");
  }
  const uint32_t count = plist_array_get_size(order);
  // Checked before reserve(), so a huge array never causes a large allocation.
  if (count > kMaxSections) {
    throw PackageError(label + ": SectionOrder names more than " + std::to_string(kMaxSections) + " sections");
  }
  std::vector<std::string> names;
  names.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    plist_t item = plist_array_get_item(order, i);
    if (item == nullptr || plist_get_node_type(item) != PLIST_STRING) {
      throw PackageError(label + ": SectionOrder holds something other than a name");
    }
    uint64_t length = 0;
    const char* text = plist_get_string_ptr(item, &length);
    // A null text pointer counts as an empty name, which Package::open later refuses as neither
    // built-in nor a bundle name.
    std::string_view name = text != nullptr ? std::string_view(text, static_cast<std::size_t>(length)) : "";
    if (name.size() > kMaxSectionNameBytes) {
      throw PackageError(label + ": a SectionOrder name is longer than " + std::to_string(kMaxSectionNameBytes) +
                         " bytes");
    }
    names.emplace_back(name);
  }
  return names;
}

Package Package::open(const std::string& given) {
  if (given.empty()) throw PackageError("no package named");
  std::error_code ec;
  // lexically_normal keeps a trailing slash, so "X.pkg/" would give an empty filename(); the loop
  // below strips it but leaves "/" itself.
  std::string path = std::filesystem::absolute(given, ec).lexically_normal().string();
  if (ec) throw PackageError(given + ": " + ec.message());
  while (path.size() > 1 && path.back() == '/') path.pop_back();

  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) throw PackageError(path + ": " + std::strerror(errno));
  if (!S_ISDIR(st.st_mode)) throw PackageError(path + " is not a package (a folder with Contents)");

  Package package;
  package.path_ = path;
  package.name_ = std::filesystem::path(path).filename().string();
  // "Tools.pkg" becomes "Tools"; a folder named just ".pkg" keeps its name, since nothing would
  // remain.
  if (package.name_.size() > 4 && package.name_.ends_with(".pkg")) package.name_.resize(package.name_.size() - 4);

  const std::string plugins = path + "/Contents/Plugins";
  const std::string list = plugins + "/InstallerSections.plist";
  std::vector<std::string> names;
  // Only a missing file gives the default order; any other lstat failure goes on to
  // readSectionList and is reported there.
  if (::lstat(list.c_str(), &st) != 0 && errno == ENOENT) {
    names = {"Introduction", "Install", "Summary"};
  } else {
    names = parseSectionOrder(readSectionList(list), list);
  }

  int introductions = 0, installs = 0, summaries = 0;
  for (const auto& name : names) {
    if (name == "Introduction") {
      ++introductions;
      package.sections_.push_back({Section::Introduction, {}});
    } else if (name == "Install") {
      ++installs;
      package.sections_.push_back({Section::Install, {}});
    } else if (name == "Summary") {
      ++summaries;
      package.sections_.push_back({Section::Summary, {}});
    } else if (isPluginName(name)) {
      package.sections_.push_back({Section::Plugin, plugins + "/" + name});
    } else {
      throw PackageError(list + ": \"" + name + "\" is neither a built-in section nor a bundle in Contents/Plugins");
    }
  }
  // For example, the order Install, Summary, Summary fails because summaries is 2, and an order
  // without Install fails because installs is 0.
  if (installs != 1 || introductions > 1 || summaries > 1) {
    throw PackageError(list + ": SectionOrder must name Install once and Introduction and Summary at most once");
  }
  return package;
}

}  // namespace installer
