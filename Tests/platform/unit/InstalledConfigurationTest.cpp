/*
 * Tests Environment::withInstalledConfiguration, which reads a key=value file and takes the values
 * of env::kTrustedConfiguration variables only from it. Every trusted variable from the
 * environment is dropped, whether or not the file is accepted, while other variables pass through.
 * A file failing any ownership, permission, path, type or size check is expected to add nothing.
 * The fixture skips unless run as root, because the cases chown and chmod files.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "TempDir.h"
#include "platform/Environment.h"

namespace platform {
namespace {

using Vars = std::map<std::string, std::string>;

// What a user's environment may try: every trusted variable pointed
// elsewhere, next to ordinary ones.
Environment hostileEnvironment() {
  // kUi and kMountRoot are not trusted settings and must survive unchanged.
  Vars vars{{"HOME", "/home/u"}, {env::kUi, "terminal"}, {env::kMountRoot, "/run/user/1/Volumes"}};
  // Every trusted variable gets a value, so any that survives shows the environment leaked
  // through.
  for (const char* name : env::kTrustedConfiguration) vars[name] = "/home/u/evil";
  return Environment(vars);
}

// Expected parsing: comments and blank lines are skipped, whitespace around key and value is
// trimmed, CRLF is accepted, untrusted keys and lines without '=' are ignored, and the last line
// is read without a final newline.
const char* kGoodFile =
    "# trusted settings\n"
    "\n"
    "TSL_TOOLS_DIR=/opt/tools\n"
    "  TSL_CODESIGN_ANCHORS = /etc/tessel-dezerudav/maker.pem  \r\n"
    "TSL_UI=window\n"                          // not a trusted setting: ignored
    "TSL_QN_URL_PREFIX=http://auth.\n"         // the password never goes in the clear
    "TSL_QN_URL_SUFFIX=.example/qn\n"
    "not a setting\n"
    "TSL_CA_FILE";                             // no '=' and no final newline

// Trusted variables must be absent rather than keep their hostile values, while the ordinary ones
// stay intact.
void expectOnlyOurOwn(const Environment& env) {
  for (const char* name : env::kTrustedConfiguration) EXPECT_EQ(env.get(name), std::nullopt) << name;
  EXPECT_EQ(env.get(env::kUi), "terminal");
  EXPECT_EQ(env.get(env::kMountRoot), "/run/user/1/Volumes");
  EXPECT_EQ(env.get("HOME"), "/home/u");
}

class InstalledConfiguration : public testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP in SetUp skips the test body.
    if (geteuid() != 0) GTEST_SKIP() << "needs root to make files of root and of other users";
  }
  TempDir dir_;
};

TEST_F(InstalledConfiguration, TheFileReplacesEveryTrustedVariableOfTheEnvironment) {
  std::string file = dir_.writeFile("conf", kGoodFile);
  // Mode 0644 leaves the file unwritable by group and others, one of the checks the refused cases
  // violate.
  ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
  Environment env = hostileEnvironment().withInstalledConfiguration(file);
  EXPECT_EQ(env.get(env::kToolsDir), "/opt/tools");
  EXPECT_EQ(env.get(env::kCodesignAnchors), "/etc/tessel-dezerudav/maker.pem");
  EXPECT_EQ(env.get(env::kQnUrlSuffix), ".example/qn");
  // The plain http prefix is not taken, kCaFile's line has no '=', and kInstaller is absent from
  // the file, so each ends unset instead of keeping the environment's value.
  EXPECT_EQ(env.get(env::kQnUrlPrefix), std::nullopt);
  EXPECT_EQ(env.get(env::kCaFile), std::nullopt);
  EXPECT_EQ(env.get(env::kInstaller), std::nullopt);
  EXPECT_EQ(env.get(env::kUi), "terminal");
  // The accessors read the same values the file supplied.
  EXPECT_EQ(env.toolsDir(), "/opt/tools");
  EXPECT_EQ(env.codesignAnchors(), "/etc/tessel-dezerudav/maker.pem");
}

// Unlike http in kGoodFile, an https prefix is accepted.
TEST_F(InstalledConfiguration, HttpsAuthenticationAddressIsTaken) {
  std::string file = dir_.writeFile("conf", "TSL_QN_URL_PREFIX=https://auth.\n");
  EXPECT_EQ(hostileEnvironment().withInstalledConfiguration(file).get(env::kQnUrlPrefix), "https://auth.");
}

// Each case leaves a configuration somebody other than root could have
// written, or one that is not a plain file, and returns the path to read.
struct Untrusted {
  const char* name;
  std::function<std::string(const TempDir&)> make;
};
std::ostream& operator<<(std::ostream& os, const Untrusted& u) { return os << u.name; }

class InstalledConfigurationRefused : public InstalledConfiguration,
                                      public testing::WithParamInterface<Untrusted> {};

TEST_P(InstalledConfigurationRefused, NothingOfItIsUsedAndTheEnvironmentStillCountsForNothing) {
  std::string path = GetParam().make(dir_);
  // Each maker returns "" when its chown, chmod, symlink or mkfifo setup failed, so a setup
  // failure cannot pass as a refusal.
  ASSERT_FALSE(path.empty());
  expectOnlyOurOwn(hostileEnvironment().withInstalledConfiguration(path));
}

// Cases also include a relative path, a FIFO and a folder in place of the file.
INSTANTIATE_TEST_SUITE_P(
    All, InstalledConfigurationRefused,
    testing::Values(
        Untrusted{"Missing", [](const TempDir& d) { return d / "none"; }},
        Untrusted{"Relative", [](const TempDir&) { return std::string("etc/tessel-dezerudav.conf"); }},
        Untrusted{"OwnedByNobody",
                  [](const TempDir& d) {
                    auto f = d.writeFile("conf", kGoodFile);
                    // Ownership moves to another user id, so root no longer owns the file.
                    return ::chown(f.c_str(), 65534, 65534) == 0 ? f : "";
                  }},
        Untrusted{"GroupWritable",
                  [](const TempDir& d) {
                    auto f = d.writeFile("conf", kGoodFile);
                    // Group write permission alone is enough to refuse.
                    return ::chmod(f.c_str(), 0664) == 0 ? f : "";
                  }},
        Untrusted{"LinkToAGoodFile",
                  [](const TempDir& d) {
                    d.writeFile("real", kGoodFile);
                    // The file named is a symlink, even though its target is a good file.
                    return ::symlink("real", (d / "conf").c_str()) == 0 ? d / "conf" : "";
                  }},
        Untrusted{"BelowALink",
                  [](const TempDir& d) {
                    d.writeFile("real/conf", kGoodFile);
                    // A symlink in a parent folder also refuses.
                    return ::symlink("real", (d / "link").c_str()) == 0 ? d / "link/conf" : "";
                  }},
        Untrusted{"InAFolderOfNobody",
                  [](const TempDir& d) {
                    d.writeFile("theirs/conf", kGoodFile);
                    // The containing folder belongs to another user, though the file is root's.
                    return ::chown((d / "theirs").c_str(), 65534, 65534) == 0 ? d / "theirs/conf" : "";
                  }},
        Untrusted{"InAFolderOthersMayWrite",
                  [](const TempDir& d) {
                    d.writeFile("open/conf", kGoodFile);
                    // A folder writable by others refuses the file inside it.
                    return ::chmod((d / "open").c_str(), 0777) == 0 ? d / "open/conf" : "";
                  }},
        Untrusted{"DotDotOnTheWay",
                  [](const TempDir& d) {
                    d.writeFile("conf", kGoodFile);
                    d.makeDir("sub");
                    // A ".." component refuses the path even though it resolves to the good file.
                    return d / "sub/../conf";
                  }},
        Untrusted{"Fifo",
                  [](const TempDir& d) { return ::mkfifo((d / "conf").c_str(), 0644) == 0 ? d / "conf" : ""; }},
        Untrusted{"Folder", [](const TempDir& d) { return d.makeDir("conf"); }},
        Untrusted{"OverItsSizeCap",
                  [](const TempDir& d) {
                    // A 64 KiB comment pushes the otherwise good file past the size cap the case
                    // is named for.
                    return d.writeFile("conf", std::string(kGoodFile) + "\n#" + std::string(64 * 1024, 'x'));
                  }}),
    [](const testing::TestParamInfo<Untrusted>& info) { return std::string(info.param.name); });

TEST(InstalledConfigurationBuild, TheTestBuildLetsTheEnvironmentDecide) {
  // The tests point the programs at local servers and tools this way; the
  // packaged build is checked from outside (scripts/test-packages.sh).
  EXPECT_TRUE(environmentOverridesAllowed());
  // In the test build the environment may override settings, and the configuration file sits in
  // configurationDir under a fixed name.
  EXPECT_EQ(configurationFile(), configurationDir() + "/tessel-dezerudav.conf");
}

}  // namespace
}  // namespace platform
