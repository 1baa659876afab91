/*
 * Checks the preparing section plug-in against a fake installer host: its texts come from the
 * plug-in bundle's strings, entering its single pane fills the description, and pressing Continue
 * forward runs three checks in order. Those checks are a modifier-key query, a comparison of the
 * installed application's version with the plug-in's own version, and a search of running
 * processes for the application's identifier. Each failing check keeps the pane and shows one
 * informational alert. The fixture builds the bundle, section and pane, `install` and
 * `runApplication` set up host state, and `pressContinue` reports which alert appeared. Every case
 * makes a fresh host, so counters such as `walks` and `lookups()` start at zero.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "FakeInstallerHost.h"
#include "PreparingConstants.h"
#include "PreparingSection.h"
#include "PreparingSectionPane.h"

namespace {

using namespace preparing;

// Holds the four keys the section reads plus one key with an empty value, so tests can tell an
// empty text apart from a missing key.
constexpr const char* kAllTexts = R"("msg_prepare_install" = "Title!";
"msg_prepare_install_info" = "Description!";
"msg_application_update_later_ver" = "Later!";
"msg_error_install_quit_tsl" = "Quit!";
"empty" = "";
)";

// A host with the plug-in bundle registered under its identifier, and the
// section made on that bundle.
class Preparing : public testing::Test {
 protected:
  // Owns the section; `pane` below points into it and is only valid while this is set.
  std::unique_ptr<PreparingSection> section;
  PreparingSectionPane* pane = nullptr;

  // Writes a plug-in bundle with the given own version and English strings. With `registered`
  // false the host cannot find the bundle by identifier, so the section has to read its version
  // from the bundle it was built on.
  void make(FakeInstallerHost& host, const std::optional<std::string>& ownVersion = "3.10.1234.9",
            const std::string& texts = kAllTexts, bool registered = true) {
    std::string path = host.makeBundle("PreparingSection.bundle", kPluginIdentifier, ownVersion, {{"en", texts}});
    if (registered) host.registerBundle(kPluginIdentifier, path);
    // The bundle is opened by path, so this works whether or not it was registered.
    auto bundle = platform::Bundle::open(path);
    ASSERT_TRUE(bundle);
    section = std::make_unique<PreparingSection>(host, std::move(*bundle));
    // The cast checks that the first pane really is a `PreparingSectionPane`; any other type gives
    // null and fails here.
    pane = dynamic_cast<PreparingSectionPane*>(section->firstPane());
    ASSERT_NE(pane, nullptr);
  }
  // Registers an application bundle under the application identifier; `std::nullopt` makes a
  // bundle that carries no version.
  static void install(FakeInstallerHost& host, const std::optional<std::string>& version) {
    host.apps.add(kApplicationIdentifier, host.makeBundle("Applications/Tessel Dezerudav.app",
                                                          kApplicationIdentifier, version));
  }
  static void runApplication(FakeInstallerHost& host) {
    // The application's process runs from a path unlike the installed bundle's, so only a match on
    // the identifier can find it; the other process has no identifier at all.
    host.processes.setRunningProcesses({{100, "/usr/bin/other", std::nullopt},
                                        {4242, "/apps/TD.app/Contents/MacOS/TD", kApplicationIdentifier}});
  }
  const installer::TextField& descriptionField() const {
    for (const auto& field : pane->view().textFields()) {
      if (field->name() == "descriptionField_") return *field;
    }
    // Throws instead of returning a dummy field so that a renamed field fails the test loudly.
    throw std::runtime_error("no descriptionField_");
  }
  // Presses Continue: the key of the alert shown, or nothing when the pane
  // may be left. An alert and leaving the pane exclude each other.
  std::optional<std::string> pressContinue(FakeInstallerHost& host) {
    std::size_t before = host.sheets.size();
    bool leaves = pane->shouldExitPane(InstallerDirectionForward);
    // Exactly one new sheet is expected when the pane stays, and none when it leaves.
    EXPECT_EQ(host.sheets.size(), before + (leaves ? 0 : 1));
    // The size test also covers a failed expectation above, so `back()` is never read from a list
    // without a new sheet.
    if (leaves || host.sheets.size() == before) return std::nullopt;
    return host.sheets.back().alert.title.key;
  }
};

TEST_F(Preparing, TextsComeFromThePluginBundle) {
  FakeInstallerHost host;
  make(host);
  EXPECT_EQ(section->title(), "Title!");
  EXPECT_EQ(pane->title(), "Title!");
  EXPECT_EQ(section->getLocalizedStringForKey(kQuitApplicationKey), "Quit!");
  EXPECT_EQ(section->getLocalizedStringForKey("empty"), "");
  EXPECT_EQ(section->getLocalizedStringForKey("missing"), std::nullopt);
  EXPECT_EQ(pane->localizedStringForKey(kQuitApplicationKey), "Quit!");
  EXPECT_EQ(pane->localizedStringForKey("empty"), "");
  EXPECT_EQ(pane->localizedStringForKey("missing"), "");
  // Two calls giving the same pointer show the pane is made once and kept, not made anew on each
  // call.
  EXPECT_EQ(section->firstPane(), section->firstPane());  // one pane, owned by the section
  EXPECT_EQ(pane->nextPane(), nullptr);
}

TEST_F(Preparing, MissingTitleIsEmpty) {
  FakeInstallerHost host;
  // A strings table without the title key yields an empty title on both section and pane.
  make(host, "3.10.0.0", R"("other" = "x";)");
  EXPECT_EQ(section->title(), "");
  EXPECT_EQ(pane->title(), "");
}

TEST_F(Preparing, EnteringFillsTheDescriptionFromEitherDirection) {
  // A fresh host per direction, so the field is empty before entering in each pass.
  for (auto direction : {InstallerDirectionForward, InstallerDirectionBackward}) {
    FakeInstallerHost host;
    make(host);
    ASSERT_EQ(pane->view().textFields().size(), 1u);
    EXPECT_EQ(descriptionField().stringValue(), "");
    pane->willEnterPane(direction);
    EXPECT_EQ(descriptionField().stringValue(), "Description!") << direction;
  }
  FakeInstallerHost host;
  // Without the description key in the strings, entering leaves the field empty.
  make(host, "3.10.0.0", R"("msg_prepare_install" = "Title!";)");
  pane->willEnterPane(InstallerDirectionForward);
  EXPECT_EQ(descriptionField().stringValue(), "");
}

// With the application running in every case, the alert tells which check
// stopped the pane: a later version is reported without looking for
// running processes.
TEST_F(Preparing, VersionComparison) {
  struct {
    const char* installed;
    const char* installing;
    bool later;
  } cases[] = {
      {"3.10.1234.5", "3.10.1234.9", false},  // equal in the first three parts
      {"3.10.1234.9", "3.10.1234.5", false},  // the fourth is not compared
      {"3.11.0.0", "3.10.9999.0", true},
      {"3.9.0.0", "3.10.0.0", false},  // integers, not text
      {"10.0.0.0", "9.9.9.9", true},
      {"4.0.0.0", "3.99.99.0", true},  // the first difference decides
      {"2.99.99.0", "3.0.0.0", false},
      {"3.10.1235.0", "3.10.1234.9", true},
      {"3.10", "3.10.0.0", false},  // not four parts: 0.0.0.0
      {"9.9", "3.10.0.0", false},
      {"9.9.9", "3.10.0.0", false},
      {"9.9.9.9.9", "3.10.0.0", false},
      {"9.9.9.9.", "3.10.0.0", false},
      {"", "3.10.0.0", false},
      {"3.11.0.", "3.10.0.0", true},  // four parts, the last one empty
      {" 3.\t11.0.0", "3.10.0.0", true},  // leading white space skipped
      {"+3.+11.0.0", "3.10.0.0", true},
      {"3.11beta.0.0", "3.10.0.0", true},  // digits up to the first other character
      {"3.x11.0.0", "3.10.0.0", false},  // no digits: 0
      {"-1.0.0.0", "0.0.0.0", false},
      {"0.0.0.0", "-1.0.0.0", true},
      // Out-of-range numbers hold at the 32-bit limits instead of wrapping.
      {"2147483648.0.0.0", "3.0.0.0", true},
      {"4294967296.0.0.0", "3.0.0.0", true},
      {"99999999999999999999999.0.0.0", "2147483647.0.0.0", false},
      {"-2147483649.0.0.0", "-2147483648.0.0.0", false},
      // The plug-in's own version in another shape is 0.0.0.0 too.
      {"0.0.0.1", "2.5.0", false},
      {"0.0.1.0", "2.5.0", true},
      {"1.0.0.0", "2.5", true},
      {"0.0.0.0", "2.5.0.0.0", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.installed) + " installed, " + c.installing + " being installed");
    FakeInstallerHost host;
    // The case's "installing" version becomes the plug-in's own bundle version.
    make(host, c.installing);
    install(host, c.installed);
    runApplication(host);
    EXPECT_EQ(pressContinue(host), c.later ? kLaterVersionInstalledKey : kQuitApplicationKey);
    // `walks` counts process enumerations: none when the version check has already stopped the
    // pane, one otherwise.
    EXPECT_EQ(host.processes.walks, c.later ? 0 : 1);
    // The installed application is looked up exactly once per Continue.
    EXPECT_EQ(host.apps.lookups(), std::vector<std::string>{kApplicationIdentifier});
  }
}

TEST_F(Preparing, NotLaterAndNotRunningLetsThePaneGo) {
  // These three installed versions are all not later than 3.10.1234.9, and nothing runs, so the
  // pane leaves, yet the process walk still happens once.
  for (const char* installed : {"3.10.1234.5", "3.9.0.0", "3.10"}) {
    SCOPED_TRACE(installed);
    FakeInstallerHost host;
    make(host, "3.10.1234.9");
    install(host, installed);
    EXPECT_EQ(pressContinue(host), std::nullopt);
    EXPECT_EQ(host.processes.walks, 1);
  }
}

TEST_F(Preparing, VersionCheckSkippedWithoutAnInstalledVersion) {
  enum Installed { NotRegistered, NoBundleThere, NoVersion };
  // Three ways of having no installed version: not registered, registered at a path with no
  // bundle, or a bundle without a version. In all of them only the running state decides the
  // outcome.
  for (Installed installed : {NotRegistered, NoBundleThere, NoVersion}) {
    for (bool running : {false, true}) {
      SCOPED_TRACE(testing::Message() << "case " << installed << (running ? ", running" : ""));
      FakeInstallerHost host;
      make(host, "0.0.0.0");  // any installed version would be later
      // The registered path is never created, so the lookup succeeds but no bundle can be read
      // there.
      if (installed == NoBundleThere) host.apps.add(kApplicationIdentifier, host.tmp / "Gone.app");
      if (installed == NoVersion) install(host, std::nullopt);
      if (running) runApplication(host);
      EXPECT_EQ(pressContinue(host), running ? std::optional<std::string>(kQuitApplicationKey) : std::nullopt);
      EXPECT_EQ(host.processes.walks, 1);
    }
  }
}

TEST_F(Preparing, RunningCheckMatchesTheIdentifierExactly) {
  using Process = platform::RunningProcess;
  // The match is exact and case-sensitive. Other case, a longer identifier, a trailing blank or
  // the plug-in's identifier do not stop the pane, and the application's identifier is still found
  // when it comes last in the list.
  struct {
    const char* name;
    std::vector<Process> processes;
    bool stops;
  } cases[] = {
      {"none", {}, false},
      {"without identifier", {{1, "/bin/sh", std::nullopt}}, false},
      {"lower case", {{2, "/a", "jp.co.orvo.tesseldezerudav"}}, false},
      {"upper case", {{3, "/a", "JP.CO.ORVO.TESSELDEZERUDAV"}}, false},
      {"longer", {{4, "/a", "jp.co.orvo.TesselDezerudav.Helper"}}, false},
      {"trailing space", {{5, "/a", "jp.co.orvo.TesselDezerudav "}}, false},
      {"the plug-in", {{6, "/a", kPluginIdentifier}}, false},
      {"the application", {{7, "/a", kApplicationIdentifier}}, true},
      {"the application last",
       {{8, "/bin/sh", std::nullopt}, {9, "/a", "jp.co.orvo.tesseldezerudav"}, {10, "/b", kApplicationIdentifier}},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeInstallerHost host;
    make(host);
    // The same version as the plug-in's own, so the version check passes and only the process list
    // decides.
    install(host, "3.10.1234.9");  // the same version
    host.processes.setRunningProcesses(c.processes);
    EXPECT_EQ(pressContinue(host), c.stops ? std::optional<std::string>(kQuitApplicationKey) : std::nullopt);
  }
}

TEST_F(Preparing, CommandOptionControlSkipsTheChecks) {
  using namespace installer;
  // Only Command, Option and Control held together skip both checks. Extra keys such as Shift, or
  // every bit set, still skip; any two of the three do not.
  struct {
    unsigned modifiers;
    bool skips;
  } cases[] = {
      {0, false},
      {kShiftKey, false},
      {kCommandKey | kOptionKey, false},
      {kCommandKey | kControlKey, false},
      {kOptionKey | kControlKey, false},
      {kCommandKey | kOptionKey | kShiftKey, false},
      {kCommandKey | kOptionKey | kControlKey, true},
      {kCommandKey | kOptionKey | kControlKey | kShiftKey, true},
      {0xffffffffu, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "modifiers 0x" << c.modifiers);
    FakeInstallerHost host;
    make(host);
    // Without the skip, the later installed version would stop the pane before the process check.
    install(host, "9.0.0.0");
    runApplication(host);
    host.modifiers = c.modifiers;
    EXPECT_EQ(pressContinue(host), c.skips ? std::nullopt : std::optional<std::string>(kLaterVersionInstalledKey));
    // The modifier state is read once per Continue, whether or not it skips.
    EXPECT_EQ(host.modifierQueries, 1);
    // Skipping means the installed application is never even looked up.
    EXPECT_EQ(host.apps.lookups().empty(), c.skips);
  }
}

TEST_F(Preparing, GoingBackIsAlwaysAllowed) {
  for (auto direction :
       {InstallerDirectionBackward, InstallerDirectionUndefined, static_cast<InstallerSectionDirection>(7)}) {
    SCOPED_TRACE(direction);
    FakeInstallerHost host;
    make(host);
    install(host, "9.0.0.0");
    runApplication(host);
    // Leaving in these directions runs no check and queries no host state at all.
    EXPECT_TRUE(pane->shouldExitPane(direction));
    EXPECT_TRUE(host.sheets.empty());
    EXPECT_EQ(host.modifierQueries, 0);
    EXPECT_TRUE(host.apps.lookups().empty());
    EXPECT_EQ(host.processes.walks, 0);
  }
}

TEST_F(Preparing, AlertSheetStaysOnThePaneAndChecksRunAnew) {
  FakeInstallerHost host;
  make(host);
  install(host, "3.10.1234.9");
  runApplication(host);
  pane->willEnterPane(InstallerDirectionForward);

  EXPECT_FALSE(pane->shouldExitPane(InstallerDirectionForward));
  ASSERT_EQ(host.sheets.size(), 1u);
  const platform::AlertSpec& alert = host.sheets[0].alert;
  EXPECT_EQ(alert.title.key, kQuitApplicationKey);
  EXPECT_EQ(alert.title.text, "Quit!");
  EXPECT_EQ(alert.message.key, "");
  EXPECT_EQ(alert.message.text, "");
  ASSERT_EQ(alert.buttons.size(), 1u);
  EXPECT_EQ(alert.buttons[0].key, "");
  EXPECT_EQ(alert.buttons[0].text, "OK");
  EXPECT_EQ(alert.style, platform::AlertStyle::Informational);
  // The plug-in's own version is found by asking the host for the plug-in identifier once.
  EXPECT_EQ(host.bundleLookups, std::vector<std::string>{kPluginIdentifier});

  // Ending the sheet changes nothing; the user presses Continue again.
  ASSERT_TRUE(host.sheets[0].didEnd);
  // Calls the completion handler as if the single OK button were pressed.
  host.sheets[0].didEnd(platform::kAlertFirstButtonReturn);
  EXPECT_EQ(host.sheets.size(), 1u);
  // Dismissing the alert makes no navigation call on the host; the pane simply stays.
  EXPECT_TRUE(host.paneCalls.empty());
  EXPECT_EQ(descriptionField().stringValue(), "Description!");

  EXPECT_EQ(pressContinue(host), kQuitApplicationKey);  // still running
  host.processes.setRunningProcesses({});
  EXPECT_EQ(pressContinue(host), std::nullopt);
  // Three walks: the first Continue and the two presses above, because each press runs the checks
  // again.
  EXPECT_EQ(host.processes.walks, 3);
  install(host, "3.11.0.0");  // a later one installed meanwhile
  // The version check now stops the pane before any process walk happens.
  EXPECT_EQ(pressContinue(host), kLaterVersionInstalledKey);
}

TEST_F(Preparing, MissingAlertTextGivesAnEmptyMessage) {
  FakeInstallerHost host;
  make(host, "3.10.0.0", R"("msg_prepare_install" = "Title!";)");
  install(host, "3.11.0.0");
  // With only the title key present, alerts still appear, but their text is empty.
  EXPECT_EQ(pressContinue(host), kLaterVersionInstalledKey);
  EXPECT_EQ(host.sheets.back().alert.title.text, "");

  // Removing the application skips the version check, so the running process alone triggers the
  // quit alert.
  host.apps.remove(kApplicationIdentifier);
  runApplication(host);
  EXPECT_EQ(pressContinue(host), kQuitApplicationKey);
  EXPECT_EQ(host.sheets.back().alert.title.text, "");
}

TEST_F(Preparing, OwnVersionFromTheSectionsBundleWhenTheHostDoesNotKnowIt) {
  FakeInstallerHost host;
  make(host, "3.10.0.0", kAllTexts, /*registered=*/false);
  install(host, "3.9.0.0");
  runApplication(host);
  EXPECT_EQ(pressContinue(host), kQuitApplicationKey);  // 3.9 is not later than 3.10
  EXPECT_EQ(host.bundleLookups, std::vector<std::string>{kPluginIdentifier});
}

}  // namespace
