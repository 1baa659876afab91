/*
 * Tests for platform::Environment, a map of variables built from a given map or from a snapshot of
 * the process, and the paths it derives from them: home, temporary, data, config and application
 * folders. Path derivations run as one parameterized suite, each case naming a member function
 * that is called on an Environment built from that case's variables.
 */
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/Environment.h"

namespace platform {
namespace {

using Vars = std::map<std::string, std::string>;

// Mirrors the fallback home() is expected to use: the password entry of the real user id, or "/"
// when there is no entry or no home in it, so these results depend on the user running the tests.
std::string passwordHome() {
  passwd* pw = getpwuid(getuid());
  return pw != nullptr && pw->pw_dir != nullptr ? pw->pw_dir : "/";
}

TEST(Environment, GetSetUnset) {
  // EMPTY is set to an empty value, which must stay distinct from an unset variable.
  Environment env(Vars{{"A", "1"}, {"EMPTY", ""}});
  EXPECT_EQ(env.get("A"), "1");
  EXPECT_EQ(env.get("EMPTY"), "");
  EXPECT_EQ(env.get("B"), std::nullopt);
  EXPECT_EQ(env.getOr("B", "dflt"), "dflt");
  // getOr returns a set value even when empty; the default applies only to absent names.
  EXPECT_EQ(env.getOr("EMPTY", "dflt"), "");
  env.set("B", "2");
  env.set("A", "3");
  env.unset("EMPTY");
  // Unsetting a name never set is a no-op.
  env.unset("NEVER_SET");
  // vars() uses the transparent std::less<> comparator, so the expected map needs that same type
  // to compare equal.
  EXPECT_EQ(env.vars(), (std::map<std::string, std::string, std::less<>>{{"A", "3"}, {"B", "2"}}));
}

TEST(Environment, FromProcessSnapshotsTheEnvironment) {
  // The value holds '=', checking that the snapshot splits each entry at its first '=' only.
  ASSERT_EQ(setenv("TSL_TEST_FROM_PROCESS", "a=b", 1), 0);
  Environment env = Environment::fromProcess();
  // Unsetting after the snapshot leaves env unchanged, proving it copied the variables.
  unsetenv("TSL_TEST_FROM_PROCESS");
  EXPECT_EQ(env.get("TSL_TEST_FROM_PROCESS"), "a=b");  // split at the first '=' only
  EXPECT_EQ(Environment::fromProcess().get("TSL_TEST_FROM_PROCESS"), std::nullopt);
  const char* path = std::getenv("PATH");
  if (path != nullptr) {
    EXPECT_EQ(env.get("PATH"), path);
  }
}

TEST(Environment, HomeFallsBackToThePasswordDatabase) {
  EXPECT_EQ(Environment(Vars{{"HOME", "/home/u"}}).home(), "/home/u");
  // An empty HOME falls back like an unset one.
  EXPECT_EQ(Environment(Vars{{"HOME", ""}}).home(), passwordHome());
  EXPECT_EQ(Environment(Vars{}).home(), passwordHome());
}

// Each case: the variables, then a derivation and its expected value.
struct Derivation {
  const char* name;
  Vars vars;
  // Pointer to a const member function returning string, applied in the test with .*.
  std::string (Environment::*of)() const;
  std::string expected;
};
std::ostream& operator<<(std::ostream& os, const Derivation& d) { return os << d.name; }

class EnvironmentDerivations : public testing::TestWithParam<Derivation> {};

TEST_P(EnvironmentDerivations, Derive) {
  const auto& d = GetParam();
  // The parentheses are needed because .* binds more loosely than the call.
  EXPECT_EQ((Environment(d.vars).*d.of)(), d.expected);
}

// Cases show that empty values count as unset, trailing slashes are stripped except from "/",
// relative XDG values are ignored, and a home of "/" or "/h/" yields no doubled slash. The name
// generator uses each case's name, so names must be unique identifiers.
INSTANTIATE_TEST_SUITE_P(
    All, EnvironmentDerivations,
    testing::Values(
        Derivation{"TempUnset", {}, &Environment::tempDir, "/tmp"},
        Derivation{"TempEmpty", {{"TMPDIR", ""}}, &Environment::tempDir, "/tmp"},
        Derivation{"TempPlain", {{"TMPDIR", "/var/tmp"}}, &Environment::tempDir, "/var/tmp"},
        Derivation{"TempTrailingSlashes", {{"TMPDIR", "/var/tmp//"}}, &Environment::tempDir, "/var/tmp"},
        Derivation{"TempRoot", {{"TMPDIR", "/"}}, &Environment::tempDir, "/"},
        Derivation{"DataHomeSet", {{"HOME", "/h"}, {"XDG_DATA_HOME", "/d"}}, &Environment::applicationSupportDir, "/d"},
        Derivation{"DataHomeUnset", {{"HOME", "/h"}}, &Environment::applicationSupportDir, "/h/.local/share"},
        Derivation{"DataHomeEmpty", {{"HOME", "/h"}, {"XDG_DATA_HOME", ""}}, &Environment::applicationSupportDir,
                   "/h/.local/share"},
        Derivation{"DataHomeRelativeIgnored", {{"HOME", "/h"}, {"XDG_DATA_HOME", "d"}},
                   &Environment::applicationSupportDir, "/h/.local/share"},
        Derivation{"DataHomeUnderRootHome", {{"HOME", "/"}}, &Environment::applicationSupportDir, "/.local/share"},
        Derivation{"ConfigSet", {{"HOME", "/h"}, {"XDG_CONFIG_HOME", "/c"}}, &Environment::configHome, "/c"},
        Derivation{"ConfigUnset", {{"HOME", "/h/"}}, &Environment::configHome, "/h/.config"},
        Derivation{"ConfigRelativeIgnored", {{"HOME", "/h"}, {"XDG_CONFIG_HOME", "./c"}}, &Environment::configHome,
                   "/h/.config"}),
    [](const testing::TestParamInfo<Derivation>& info) { return std::string(info.param.name); });

// The variable is a colon list with empty items dropped; when nothing remains, as with "" or
// ":::", the defaults apply: Applications under HOME, then a fixed second folder.
TEST(Environment, ApplicationsPath) {
  using List = std::vector<std::string>;
  const List defaults{"/h/Applications", "/opt/orvo/Applications"};
  struct {
    std::optional<std::string> value;
    List expected;
  } cases[] = {
      {std::nullopt, defaults},
      {"/a", {"/a"}},
      {"/a:/b", {"/a", "/b"}},
      {"::/a::/b:", {"/a", "/b"}},
      {"", defaults},   // set but naming nothing: as if unset
      {":::", defaults},
  };
  for (const auto& c : cases) {
    Vars vars{{"HOME", "/h"}};
    // Inserted only when the case has a value, so unset and empty stay distinct cases.
    if (c.value) vars[env::kApplicationsPath] = *c.value;
    EXPECT_EQ(Environment(vars).applicationsPath(), c.expected) << c.value.value_or("(unset)");
  }
}

}  // namespace
}  // namespace platform
