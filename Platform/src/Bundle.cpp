/*
 * Reads an application bundle: a directory whose Contents/Info.plist string entries are its
 * properties, with resources under Contents/Resources looked up per language in "NAME.lproj"
 * folders. Bundle::open fixes the language order once, from the preferred languages with the
 * English folders added. pathForResource and the localized-string lookups walk that order, and the
 * first hit wins. The strings tables are read lazily on the first lookup and kept for the object's
 * life. preferredLanguages derives the caller's list from the locale variables.
 */
#include "platform/Bundle.h"

#include <sys/stat.h>

#include <algorithm>

#include "platform/Environment.h"
#include "platform/PropertyList.h"

namespace platform {

namespace {

bool isDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

bool isRegularFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Language names become folder names; keep them to plain tags.
bool isLanguageTag(std::string_view tag) {
  if (tag.empty() || tag.size() > 64) return false;
  return std::all_of(tag.begin(), tag.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

void addOnce(std::vector<std::string>& list, std::string item) {
  if (std::find(list.begin(), list.end(), item) == list.end()) list.push_back(std::move(item));
}

// Gives the lookup order of .lproj folders: valid tags in the caller's order, with "en", "English"
// and "Base" inserted where "en" first appears, or else at the end. For example, {"fr","en","de"}
// gives fr, en, English, Base, de.
std::vector<std::string> lprojOrder(const std::vector<std::string>& languages) {
  std::vector<std::string> order;
  auto addEnglish = [&] {
    addOnce(order, "en");
    addOnce(order, "English");
    addOnce(order, "Base");
  };
  for (const auto& lang : languages) {
    if (!isLanguageTag(lang)) continue;
    if (lang == "en") {
      addEnglish();
    } else {
      addOnce(order, lang);
    }
  }
  addEnglish();
  return order;
}

// A resource name relative to Resources that stays inside it.
bool isSafeResourceName(std::string_view name) {
  // Empty components ("a//b") and "." are allowed; only an absolute name or a ".." component is
  // refused.
  if (name.empty() || name.front() == '/') return false;
  std::size_t start = 0;
  // Looping while start == size lets a trailing slash yield one final empty part before the npos
  // break.
  while (start <= name.size()) {
    auto slash = name.find('/', start);
    auto part = name.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (part == "..") return false;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return true;
}

}  // namespace

std::optional<Bundle> Bundle::open(const std::string& path, std::vector<std::string> preferredLanguages) {
  std::string root = path;
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  // Trailing slashes are trimmed, though a lone "/" stays, so the stored path joins cleanly with
  // "/Contents/...". A bundle needs both a directory and a readable Info.plist.
  if (root.empty() || !isDirectory(root)) return std::nullopt;
  auto info = readPlistStrings(root + "/Contents/Info.plist");
  if (!info) return std::nullopt;
  Bundle bundle;
  bundle.path_ = std::move(root);
  bundle.info_ = std::move(*info);
  bundle.languages_ = lprojOrder(preferredLanguages);
  return bundle;
}

// Accepts only an executable directly inside "BUNDLE/Contents/MacOS" where BUNDLE's last name has
// a dot that is neither first nor last. "/opt/Foo.app/Contents/MacOS/foo" gives "/opt/Foo.app",
// while "/opt/Foo/Contents/MacOS/foo" and ".app/Contents/MacOS/foo" give nothing.
std::optional<std::string> Bundle::bundlePathForExecutable(const std::string& executablePath) {
  constexpr std::string_view kTail = "/Contents/MacOS";
  auto slash = executablePath.rfind('/');
  if (slash == std::string::npos) return std::nullopt;
  std::string_view name = std::string_view(executablePath).substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  std::string_view dir = std::string_view(executablePath).substr(0, slash);
  if (dir.size() <= kTail.size() || dir.substr(dir.size() - kTail.size()) != kTail) return std::nullopt;
  std::string_view bundle = dir.substr(0, dir.size() - kTail.size());
  auto lastSlash = bundle.rfind('/');
  std::string_view bundleName = lastSlash == std::string_view::npos ? bundle : bundle.substr(lastSlash + 1);
  auto dot = bundleName.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == bundleName.size()) return std::nullopt;
  return std::string(bundle);
}

std::optional<Bundle> Bundle::forExecutable(const std::string& executablePath,
                                            std::vector<std::string> preferredLanguages) {
  auto root = bundlePathForExecutable(executablePath);
  if (!root) return std::nullopt;
  return open(*root, std::move(preferredLanguages));
}

std::optional<std::string> Bundle::infoString(std::string_view key) const {
  auto it = info_.find(key);
  if (it == info_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> Bundle::executablePath() const {
  auto name = infoString("CFBundleExecutable");
  // The name must be a single path component so that the result stays inside Contents/MacOS.
  // Because stat follows links, a link to a regular file also counts.
  if (!name || name->empty() || *name == "." || *name == ".." || name->find('/') != std::string::npos) {
    return std::nullopt;
  }
  std::string path = path_ + "/Contents/MacOS/" + *name;
  if (!isRegularFile(path)) return std::nullopt;
  return path;
}

std::string Bundle::resourcesPath() const { return path_ + "/Contents/Resources"; }

std::optional<std::string> Bundle::pathForResource(std::string_view name) const {
  if (!isSafeResourceName(name)) return std::nullopt;
  const std::string resources = resourcesPath();
  // Each language folder is tried in order before the unlocalized file directly in Resources.
  // Anything that exists counts as found, directories included.
  for (const auto& lang : languages_) {
    std::string candidate = resources + "/" + lang + ".lproj/" + std::string(name);
    if (exists(candidate)) return candidate;
  }
  std::string candidate = resources + "/" + std::string(name);
  if (exists(candidate)) return candidate;
  return std::nullopt;
}

void Bundle::loadTables() const {
  std::vector<std::map<std::string, std::string, std::less<>>> tables;
  tables.reserve(languages_.size());
  const std::string resources = resourcesPath();
  for (const auto& lang : languages_) {
    // A missing or malformed table is as good as an empty one: the next
    // language (finally the caller's fallback) provides the text.
    auto table = readStringsTable(resources + "/" + lang + ".lproj/Localizable.strings");
    tables.push_back(table ? std::move(*table) : std::map<std::string, std::string, std::less<>>{});
  }
  tables_ = std::move(tables);
}

std::optional<std::string> Bundle::findLocalizedString(std::string_view key) const {
  // Tables are loaded once per Bundle and then reused, so files changed afterwards are not seen.
  // The first language whose table holds the key wins.
  if (!tables_) loadTables();
  for (const auto& table : *tables_) {
    auto it = table.find(key);
    if (it != table.end()) return it->second;
  }
  return std::nullopt;
}

std::string Bundle::localizedString(std::string_view key, std::string_view fallback) const {
  auto text = findLocalizedString(key);
  return text ? std::move(*text) : std::string(fallback);
}

// ---- Preferred languages ----

namespace {

// "ja_JP.UTF-8@mod" -> "ja_JP"; empty when nothing usable remains.
std::string stripLocale(std::string_view locale) {
  auto cut = locale.find_first_of(".@");
  return std::string(locale.substr(0, cut));
}

void addLocale(std::vector<std::string>& out, std::string_view locale) {
  std::string lang = stripLocale(locale);
  // C and POSIX name no language. "pt_BR" adds "pt_BR" and then "pt", and "de-AT" likewise adds
  // "de-AT" and then "de".
  if (lang == "C" || lang == "POSIX" || !isLanguageTag(lang)) return;
  addOnce(out, lang);
  auto sep = lang.find_first_of("_-");
  if (sep != std::string::npos && sep > 0) addOnce(out, lang.substr(0, sep));
}

}  // namespace

std::vector<std::string> preferredLanguages(const Environment& env) {
  auto nonEmpty = [&](const char* name) -> std::optional<std::string> {
    auto v = env.get(name);
    if (!v || v->empty()) return std::nullopt;
    return v;
  };
  std::vector<std::string> out;
  std::optional<std::string> effective = nonEmpty("LC_ALL");
  if (!effective) effective = nonEmpty("LC_MESSAGES");
  if (!effective) effective = nonEmpty("LANG");
  // When the locale in effect (LC_ALL, else LC_MESSAGES, else LANG) is C or POSIX, English alone
  // is used and LANGUAGE is ignored.
  if (effective) {
    std::string base = stripLocale(*effective);
    if (base == "C" || base == "POSIX") return {"en"};
  }
  // Otherwise the order is LC_ALL, LC_MESSAGES, each colon-separated LANGUAGE entry, LANG, then
  // "en". For example, LANG=de_DE.UTF-8 with LANGUAGE=fr:en gives fr, en, de_DE, de.
  if (auto v = nonEmpty("LC_ALL")) addLocale(out, *v);
  if (auto v = nonEmpty("LC_MESSAGES")) addLocale(out, *v);
  if (auto v = nonEmpty("LANGUAGE")) {
    std::string_view rest(*v);
    while (true) {
      auto colon = rest.find(':');
      auto piece = rest.substr(0, colon);
      if (!piece.empty()) addLocale(out, piece);
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  if (auto v = nonEmpty("LANG")) addLocale(out, *v);
  addOnce(out, "en");
  return out;
}

}  // namespace platform
