/*
 * Checks the built preparing plug-in both as a loadable module and as a bundle. nm over its
 * dynamic symbol table shows that it exports one factory symbol and needs nothing named after the
 * installer or platform code. platform::Bundle reads its Info.plist and its English and Japanese
 * strings. The LoadedPlugin fixture dlopens the module so each test can call the factory with a
 * FakeInstallerHost, then drive the returned section's first pane through entry, a refusal sheet
 * and the modifier keys that let it exit.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "FakeInstallerHost.h"
#include "PreparingConstants.h"
#include "installer/InstallerPane.h"
#include "installer/InstallerTypes.h"
#include "platform/Bundle.h"

namespace {

using Factory = InstallerSection* (*)(InstallerHost*, const char*);

// Built from the TSL_BUNDLE_DIR definition; kModulePath is the executable inside the bundle, which
// BundleShape expects executablePath() to return.
const std::string kBundlePath = std::string(TSL_BUNDLE_DIR) + "/PreparingSection.bundle";
const std::string kModulePath = kBundlePath + "/Contents/MacOS/PreparingSection";

// The lines a command prints on its standard output.
std::vector<std::string> outputLines(const std::string& command) {
  std::vector<std::string> lines;
  // pclose is the deleter, so the pipe is closed on every return. A failed popen gives no lines,
  // so the nm tests fail on their size checks rather than crash.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  if (!pipe) return lines;
  std::string text;
  std::array<char, 4096> buffer{};
  while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe.get())) text.append(buffer.data(), n);
  std::istringstream in(text);
  // getline drops each '\n' and keeps a last line that has none, so "a\nb" gives {"a", "b"}.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The plug-in's shared object loaded on its own, as the installer does.
class LoadedPlugin : public testing::Test {
 protected:
  void SetUp() override {
    // RTLD_NOW resolves every undefined symbol at load, so a missing dependency fails here with
    // dlerror's text rather than later in a test. RTLD_LOCAL keeps the module's symbols out of
    // later lookups.
    handle_ = ::dlopen(kModulePath.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle_, nullptr) << ::dlerror();
    // A fatal assertion in SetUp stops the test body from running; TearDown still runs, and its
    // null check covers a failed dlopen.
    factory = reinterpret_cast<Factory>(::dlsym(handle_, installer::kPluginFactorySymbol));
    ASSERT_NE(factory, nullptr);
  }
  void TearDown() override {
    if (handle_) ::dlclose(handle_);
  }
  Factory factory = nullptr;

 private:
  void* handle_ = nullptr;
};

TEST(PreparingModule, ExportsOnlyTheFactory) {
  // Exported symbols are listed as "address type name", so exactly one line with type T (code)
  // means the factory is the only defined dynamic symbol.
  auto lines = outputLines("nm -D --defined-only '" + kModulePath + "'");
  ASSERT_EQ(lines.size(), 1u) << testing::PrintToString(lines);
  EXPECT_NE(lines[0].find(" T TSLInstallerCreateSection"), std::string::npos) << lines[0];
}

TEST(PreparingModule, NeedsNothingOfTheInstaller) {
  // -C demangles names, so any C++ symbol taken from the platform namespace or from an installer
  // class would show its "platform::" or "Installer" text here.
  auto lines = outputLines("nm -D -C --undefined-only '" + kModulePath + "'");
  ASSERT_FALSE(lines.empty());  // the C and C++ libraries at least
  for (const auto& line : lines) {
    EXPECT_EQ(line.find("platform::"), std::string::npos) << line;
    EXPECT_EQ(line.find("Installer"), std::string::npos) << line;
  }
}

TEST(PreparingModule, BundleShape) {
  auto bundle = platform::Bundle::open(kBundlePath);
  ASSERT_TRUE(bundle);
  EXPECT_EQ(bundle->bundleIdentifier(), preparing::kPluginIdentifier);
  EXPECT_EQ(bundle->infoString(preparing::kShortVersionKey), "2.5.0.0");
  EXPECT_EQ(bundle->infoString("CFBundlePackageType"), "BNDL");
  EXPECT_EQ(bundle->executablePath(), kModulePath);
  for (const char* lang : {"en", "ja"}) {
    // Opening with a one-language list makes that localization the one findLocalizedString
    // searches.
    auto localized = platform::Bundle::open(kBundlePath, {lang});
    ASSERT_TRUE(localized);
    for (const char* key : {preparing::kTitleKey, preparing::kDescriptionKey, preparing::kLaterVersionInstalledKey,
                            preparing::kQuitApplicationKey}) {
      auto text = localized->findLocalizedString(key);
      ASSERT_TRUE(text) << lang << " " << key;
      EXPECT_FALSE(text->empty()) << lang << " " << key;
    }
  }
  // Differing titles show that the Japanese strings are real translations and not an English
  // fallback.
  EXPECT_NE(platform::Bundle::open(kBundlePath, {"ja"})->localizedString(preparing::kTitleKey),
            platform::Bundle::open(kBundlePath, {"en"})->localizedString(preparing::kTitleKey));
}

TEST_F(LoadedPlugin, FactoryMakesTheSectionInTheUsersLanguage) {
  // "C" and a Japanese locale in LANG; preferredLanguages(host.env) turns each into the language
  // list, so `expected` holds the strings the section should show.
  for (const char* lang : {"C", "ja_JP.UTF-8"}) {
    SCOPED_TRACE(lang);
    FakeInstallerHost host;
    host.env.set("LANG", lang);
    host.registerBundle(preparing::kPluginIdentifier, kBundlePath);
    auto expected = platform::Bundle::open(kBundlePath, platform::preferredLanguages(host.env));
    ASSERT_TRUE(expected);

    // The section is destroyed at the end of each iteration, before TearDown unloads the module
    // that holds its code.
    std::unique_ptr<InstallerSection> section(factory(&host, kBundlePath.c_str()));
    ASSERT_TRUE(section);
    EXPECT_EQ(section->title(), expected->localizedString(preparing::kTitleKey));
    InstallerPane* pane = section->firstPane();
    ASSERT_NE(pane, nullptr);
    EXPECT_EQ(pane->title(), section->title());
    // The description field is checked only after willEnterPane.
    pane->willEnterPane(InstallerDirectionForward);
    ASSERT_EQ(pane->view().textFields().size(), 1u);
    EXPECT_EQ(pane->view().textFields()[0]->name(), "descriptionField_");
    EXPECT_EQ(pane->view().textFields()[0]->stringValue(), expected->localizedString(preparing::kDescriptionKey));

    // A later version installed and the application running: the first wins.
    host.apps.add(preparing::kApplicationIdentifier,
                  host.makeBundle("Tessel Dezerudav.app", preparing::kApplicationIdentifier, "2.6.0.0"));
    host.processes.setRunningProcesses({{42, "/a", preparing::kApplicationIdentifier}});
    EXPECT_FALSE(pane->shouldExitPane(InstallerDirectionForward));
    ASSERT_EQ(host.sheets.size(), 1u);
    EXPECT_EQ(host.sheets[0].alert.title.key, preparing::kLaterVersionInstalledKey);
    EXPECT_EQ(host.sheets[0].alert.title.text, expected->localizedString(preparing::kLaterVersionInstalledKey));
    // Ends the sheet with its first button, as a user dismissing it would.
    host.sheets[0].didEnd(platform::kAlertFirstButtonReturn);

    // With all three modifiers held, the pane exits in both directions even though the later
    // version and the running process are still present.
    host.modifiers = installer::kCommandKey | installer::kOptionKey | installer::kControlKey;
    EXPECT_TRUE(pane->shouldExitPane(InstallerDirectionForward));
    EXPECT_TRUE(pane->shouldExitPane(InstallerDirectionBackward));
  }
}

TEST_F(LoadedPlugin, FactoryAnswersNullWithoutABundle) {
  FakeInstallerHost host;
  // Each bad input yields null: a missing path, a folder without Info.plist, a null path and a
  // null host.
  EXPECT_EQ(factory(&host, (host.tmp / "Missing.bundle").c_str()), nullptr);
  EXPECT_EQ(factory(&host, host.tmp.path().c_str()), nullptr);  // a folder without Info.plist
  EXPECT_EQ(factory(&host, nullptr), nullptr);
  EXPECT_EQ(factory(nullptr, kBundlePath.c_str()), nullptr);
}

}  // namespace
