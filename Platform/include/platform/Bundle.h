#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class Environment;

// A bundle directory: "X.app" or "X.bundle" holding "Contents/Info.plist",
// "Contents/MacOS/<CFBundleExecutable>" and "Contents/Resources" with
// "<language>.lproj/Localizable.strings" tables. Info.plist is read once at
// open, the string tables once at the first localizedString(); the object is
// otherwise an immutable snapshot and may be copied freely (not shared
// between threads before that first lookup). The language folders searched
// are the preferred languages in order, then "en", "English" and "Base";
// language names that could leave the Resources folder are ignored.
class Bundle {
 public:
  // Nothing when `path` is not a directory with a readable Info.plist.
  static std::optional<Bundle> open(const std::string& path,
                                    std::vector<std::string> preferredLanguages = {"en"});
  // The bundle holding `executablePath` as "<bundle>/Contents/MacOS/<name>".
  static std::optional<Bundle> forExecutable(const std::string& executablePath,
                                             std::vector<std::string> preferredLanguages = {"en"});
  // "<bundle>" when `executablePath` has that shape ("<X>.<ext>" for the
  // bundle's name), without looking at the file system.
  static std::optional<std::string> bundlePathForExecutable(const std::string& executablePath);

  const std::string& bundlePath() const { return path_; }
  std::optional<std::string> bundleIdentifier() const { return infoString("CFBundleIdentifier"); }
  // A string value of the information dictionary.
  std::optional<std::string> infoString(std::string_view key) const;
  // "<bundle>/Contents/MacOS/<CFBundleExecutable>", when named and present.
  std::optional<std::string> executablePath() const;
  std::string resourcesPath() const;
  // A file in Resources (localised folders first), when present.
  std::optional<std::string> pathForResource(std::string_view name) const;
  // The text for `key` in the default table ("Localizable.strings") of the
  // first preferred language that has it, then English; `fallback` if none.
  std::string localizedString(std::string_view key, std::string_view fallback = {}) const;
  // The same lookup, but nothing when no table has `key`, so that callers
  // can tell an absent text from an empty one.
  std::optional<std::string> findLocalizedString(std::string_view key) const;

 private:
  Bundle() = default;
  std::string path_;
  std::map<std::string, std::string, std::less<>> info_;
  std::vector<std::string> languages_;  // lproj folders to search, in order
  mutable std::optional<std::vector<std::map<std::string, std::string, std::less<>>>> tables_;
  void loadTables() const;
};

// The user's preferred languages from LC_ALL, LC_MESSAGES, LANGUAGE (a
// ':'-separated list) and LANG, in that order ("ja_JP.UTF-8" gives "ja_JP"
// then "ja"), without repeats, always ending with "en". Only "en" when the
// effective message locale (first of LC_ALL, LC_MESSAGES, LANG that is set)
// is "C" or "POSIX", as then nothing is to be translated.
std::vector<std::string> preferredLanguages(const Environment& env);

}  // namespace platform
