/*
 * Exercises InstallerLauncher_MacAppDelegate through LauncherHarness, whose fakes cover the URL
 * loader, running processes, environment, dialogs, workspace and preferences; dialogs are answered
 * from a script of answer lines naming a dialog title (or *) and a button. Tests follow a run in
 * order: arguments choose the run mode and silence, and start-up checks for another instance and
 * may relaunch a private copy. The version check then leads to a question or a download, and
 * errors show dialogs offering retry or cancel. A finished image is attached, its package copied
 * out, detached, signature-checked twice and opened. Further tables cover the server address read
 * from the settings file and the name the image is saved under.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <map>

#include "ChildProcess.h"
#include "LauncherError.h"
#include "LauncherTestKit.h"

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

namespace {

using Answer = platform::FakeUrlLoader::Answer;

// --- Run mode from the command line -------------------------------------

struct ModeCase {
  const char* name;
  std::vector<std::string> args;
  RunMode mode;
  bool silent;
  // True when processArgument itself terminates the application; mode and silence are then not
  // checked.
  bool endsAtOnce;
};

class RunModeTest : public ::testing::TestWithParam<ModeCase> {};

// processArgument is called directly, without a launch, so only the parsing and any immediate
// termination are observed.
TEST_P(RunModeTest, ArgumentsChooseModeAndSilence) {
  const auto& c = GetParam();
  LauncherHarness h;
  auto& d = h.make(c.args);
  d.processArgument();
  EXPECT_EQ(h.app.terminated(), c.endsAtOnce);
  if (!c.endsAtOnce) {
    EXPECT_EQ(d.runMode(), c.mode);
    EXPECT_EQ(d.silentMode(), c.silent);
  }
}

// Read together: any version argument moves the default mode from RelaunchFromTemp to Install. A
// QUEN value sorting above the TSL value, as text, gives RequiredUpdate, one sorting below ends
// the run at once, and equal values with both arguments present give a silent UpdateCheck.
// /ForceUpdate makes the run silent and RequiredUpdate without comparing, yet a later Execute sets
// Install again, while a comparison overrides an earlier Execute.
INSTANTIATE_TEST_SUITE_P(
    Launcher, RunModeTest,
    ::testing::Values(
        ModeCase{"NoArguments", {}, RelaunchFromTemp, false, false},
        ModeCase{"ExecuteAlone", {"Execute"}, Install, false, false},
        // "2" sorts after "10" as text: the application counts as newer.
        ModeCase{"AppTwoDeviceTen", {"/ProtocolVersionOfQUEN=10", "/ProtocolVersionOfTSL=2"}, Install, false, true},
        ModeCase{"AppOneDeviceTwo", {"/ProtocolVersionOfQUEN=2", "/ProtocolVersionOfTSL=1"}, RequiredUpdate, false, false},
        ModeCase{"EqualWithTwoArguments", {"/ProtocolVersionOfQUEN=5", "/ProtocolVersionOfTSL=5"}, UpdateCheck, true, false},
        ModeCase{"OnlyDeviceVersion", {"/ProtocolVersionOfQUEN=7"}, RequiredUpdate, false, false},
        ModeCase{"OnlyAppVersion", {"/ProtocolVersionOfTSL=7"}, Install, false, true},
        ModeCase{"ExecuteThenForce", {"Execute", "/ForceUpdate"}, RequiredUpdate, true, false},
        ModeCase{"ForceThenExecute", {"/ForceUpdate", "Execute"}, Install, true, false},
        ModeCase{"ForceSkipsComparison", {"/ForceUpdate", "/ProtocolVersionOfTSL=9"}, RequiredUpdate, true, false},
        // A value holding a further "=" makes the argument count for nothing.
        ModeCase{"ValueWithEqualsIgnored", {"/ProtocolVersionOfQUEN=1=2", "/ProtocolVersionOfTSL=1"}, Install, false, true},
        ModeCase{"NamesAreCaseSensitive", {"/protocolversionofquen=3"}, Install, false, false},
        ModeCase{"ExecuteIsOverriddenByComparison", {"Execute", "/ProtocolVersionOfQUEN=2"}, RequiredUpdate, false, false},
        ModeCase{"EqualWithOneArgumentIsNotSilent", {"/ProtocolVersionOfQUEN="}, Install, false, false},
        ModeCase{"LaterArgumentWins", {"/ProtocolVersionOfQUEN=1", "/ProtocolVersionOfQUEN=3", "/ProtocolVersionOfTSL=3"},
                 UpdateCheck, true, false}),
    [](const auto& info) { return info.param.name; });

// --- Start-up -------------------------------------------------------------

TEST(LauncherStart, SecondInstanceEndsThisOneAtOnce) {
  // Two processes carry the launcher's bundle identifier, meaning another instance besides this
  // one, so the run ends before any transfer or dialog.
  LauncherHarness h;
  h.processes.setRunningProcesses({{10, "/a", LauncherHarness::kBundleId},
                                   {11, "/b", std::string("other.id")},
                                   {12, "/c", LauncherHarness::kBundleId}});
  h.launch({"Execute"});
  EXPECT_TRUE(h.app.terminated());
  EXPECT_THAT(h.loader.transfers(), IsEmpty());
  EXPECT_THAT(h.dialogs(), IsEmpty());
}

// The launcher that copied itself and started this copy says which process
// it is; only that very process is not counted, not another that got its pid.
TEST(LauncherStart, OnlyTheLauncherThatStartedThisCopyIsNotCounted) {
  // Each case sets TSL_LAUNCHER_PARENT as pid:start-time or leaves it unset. Of the two matching
  // processes, only pid 10 started at 500 may be left out of the count, and only then is a single
  // match left so the run goes on to the version check.
  const struct {
    const char* label;
    const char* parent;  // TSL_LAUNCHER_PARENT; nullptr: not set
    bool goesOn;
  } cases[] = {
      {"the starting launcher, on its way out", "10:500", true},
      {"its pid, reused by another launcher", "10:499", false},
      {"another pid", "11:500", false},
      {"not told", nullptr, false},
      {"malformed", "10:500x", false},
      {"no start time", "10", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    LauncherHarness h;
    h.serveVersionFile(LauncherHarness::versionFile("1", "1.0"));
    // The variable must be set before launch, since the instance check reads it during start-up.
    if (c.parent) h.env.set(platform::env::kLauncherParent, c.parent);
    h.processes.setRunningProcesses({{10, "/a", LauncherHarness::kBundleId, 500},
                                     {12, "/c", LauncherHarness::kBundleId, 700}});
    h.launch({"Execute"});
    // One version request shows the run went on; none shows it ended at the instance check.
    EXPECT_EQ(h.versionRequests(), c.goesOn ? 1u : 0u);
    EXPECT_EQ(h.app.terminated(), !c.goesOn);
  }
}

TEST(LauncherStart, OwnProcessAloneIsNoSecondInstance) {
  LauncherHarness h;
  // Identifiers are compared exactly: a case variant is another program.
  h.processes.setRunningProcesses({{10, "/a", LauncherHarness::kBundleId},
                                   {11, "/b", std::string("JP.CO.ORVO.TesselDezerudav.InstallerLauncher")},
                                   {12, "/c", std::nullopt}});
  // A single transfer, the version check, shows the run went on: neither the case variant nor the
  // process without an identifier is counted.
  h.launch({"Execute"});
  EXPECT_EQ(h.loader.transfers().size(), 1u);
}

TEST(LauncherStart, WindowIsPreparedAndPlaced) {
  LauncherHarness h;
  h.serveVersionFile(LauncherHarness::versionFile("1", "1.0"));
  h.launch({"Execute"});
  // Origin worked through: x = (1440 - 420) / 2 = 510 and y = 900 / 2 + 140 / 2 = 520, counted
  // from the bottom of the screen.
  const auto& t = h.transcript();
  EXPECT_THAT(t, ::testing::Contains("window title=msg_tessel_dezerudav_short"));
  EXPECT_THAT(t, ::testing::Contains("window cancel=msg_mac_cancel"));
  EXPECT_THAT(t, ::testing::Contains("window description=msg_downloading_tsl"));
  EXPECT_THAT(t, ::testing::Contains("percentage 0%"));
  EXPECT_THAT(t, ::testing::Contains("window icon=TSLDownloader.icns"));
  // Screen 1440x900, window 420x140: centred, lower edge half a window above the middle.
  EXPECT_THAT(t, ::testing::Contains("window origin=510,520"));
}

// The copy goes into a folder of the run's own, never to a fixed name in the
// shared temporary folder where anyone may have planted a folder.
TEST(LauncherStart, NoArgumentsRelaunchesCopyFromAPrivateFolder) {
  LauncherHarness h;
  // A folder planted under the fixed name with open permissions; the run must neither use it nor
  // put anything into it.
  std::string planted = h.env.tempDir() + "/TSLInstallerLauncher.app";
  std::filesystem::create_directories(planted + "/Contents/MacOS");
  std::filesystem::permissions(planted, std::filesystem::perms::all);
  // This process is listed with start time 4242, which the relaunched copy must receive in
  // TSL_LAUNCHER_PARENT.
  h.processes.setRunningProcesses({{::getpid(), "/self", LauncherHarness::kBundleId, 4242}});
  // The fake cp really copies the bundle, so the copy's Info.plist can be checked afterwards.
  h.processes.onRun([&](const platform::FakeProcesses::Call& call) {
    std::filesystem::copy(call.args.at(1), call.args.at(2), std::filesystem::copy_options::recursive);
    return std::optional<int>(0);
  });
  h.launch({});
  ASSERT_EQ(h.processes.runCalls().size(), 1u);
  EXPECT_EQ(h.processes.runCalls()[0].program, "/bin/cp");
  const std::string copy = h.processes.runCalls()[0].args.at(2);
  const std::string folder = std::filesystem::path(copy).parent_path();
  EXPECT_THAT(h.processes.runCalls()[0].args, ElementsAre("-fR", h.bundlePath, copy));
  // The copy's folder sits directly in the temporary folder, is named TSLLauncher. plus a suffix,
  // and only its owner may read, write or search it.
  EXPECT_EQ(std::filesystem::path(folder).parent_path(), h.env.tempDir());
  EXPECT_THAT(std::filesystem::path(folder).filename().string(), ::testing::StartsWith("TSLLauncher."));
  EXPECT_EQ(std::filesystem::status(folder).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
  EXPECT_EQ(std::filesystem::path(copy).filename(), "TSLInstallerLauncher.app");
  ASSERT_EQ(h.processes.spawnCalls().size(), 1u);
  EXPECT_EQ(h.processes.spawnCalls()[0].program, copy + "/Contents/MacOS/TSLInstallerLauncher");
  EXPECT_THAT(h.processes.spawnCalls()[0].args, ElementsAre("Execute"));
  // The recorded environment holds exactly pid:start-time of this process, which lets the copy
  // leave this launcher out of its own instance check.
  EXPECT_EQ(h.processes.spawnEnvironments()[0],
            (std::map<std::string, std::string>{{"TSL_LAUNCHER_PARENT", std::to_string(::getpid()) + ":4242"}}));
  EXPECT_TRUE(h.app.terminated());
  EXPECT_THAT(h.loader.transfers(), IsEmpty());
  // The copy runs from the folder: it stays.
  EXPECT_TRUE(std::filesystem::exists(copy + "/Contents/Info.plist"));
  EXPECT_TRUE(std::filesystem::is_empty(planted + "/Contents/MacOS"));
}

// When cp exits with 1, no copy is spawned and this same process goes on to check the version and
// download the image.
TEST(LauncherStart, FailedCopyCarriesOnInPlace) {
  LauncherHarness h;
  h.processes.setRunResult("/bin/cp", 1);
  h.serveVersionFile(LauncherHarness::versionFile("1", "9.0"));
  h.launch({});
  EXPECT_THAT(h.processes.spawnCalls(), IsEmpty());
  ASSERT_EQ(h.versionRequests(), 1u);
  EXPECT_THAT(h.imageRequests(), ElementsAre("http://update.test/img/TSLInstaller.dmg"));
}

// --- The update decision --------------------------------------------------

TEST(LauncherDecision, InstallDownloadsWithoutAsking) {
  // Install mode downloads the image without any question even when the served version is not
  // newer.
  LauncherHarness h;
  h.serveVersionFile(LauncherHarness::versionFile("1", "1.0"));  // nothing newer
  h.launch({"Execute"});
  EXPECT_THAT(h.dialogs(), IsEmpty());
  EXPECT_THAT(h.imageRequests(), ElementsAre("http://update.test/img/TSLInstaller.dmg"));
}

TEST(LauncherDecision, UpdateCheckAsksAndFollowsTheAnswer) {
  // For each answer the informational question is the only dialog: yes requests the image and the
  // run goes on, while no ends the run with no image request.
  for (const char* answer : {"msg_yes", "msg_no"}) {
    SCOPED_TRACE(answer);
    LauncherHarness h;
    h.apps.add("jp.co.orvo.TesselDezerudav", h.tmp.makeDir("missing.app"));
    h.serveVersionFile(LauncherHarness::versionFile("1", "9.0"));
    h.launch({"/ProtocolVersionOfQUEN=1", "/ProtocolVersionOfTSL=1"},
             std::string("answer msg_new_version_tsl ") + answer);
    ASSERT_EQ(h.dialogs().size(), 1u);
    EXPECT_THAT(h.dialogs()[0], HasSubstr("style=informational title=msg_new_version_tsl"));
    EXPECT_EQ(h.imageRequests().size(), std::string(answer) == "msg_yes" ? 1u : 0u);
    EXPECT_EQ(h.app.terminated(), std::string(answer) == "msg_no");
  }
}

TEST(LauncherDecision, UpdateCheckWithoutNewerVersionEndsQuietly) {
  // No usable version in a silent check means no dialog and no image request, and the run simply
  // ends.
  LauncherHarness h;
  h.serveVersionFile(LauncherHarness::versionFile("99", "0.1"));  // device too old for it
  h.launch({"/ProtocolVersionOfQUEN=1", "/ProtocolVersionOfTSL=1"});
  EXPECT_THAT(h.dialogs(), IsEmpty());
  EXPECT_THAT(h.imageRequests(), IsEmpty());
  EXPECT_TRUE(h.app.terminated());
}

TEST(LauncherDecision, SilentCheckWithFailingServerEndsWithoutDialog) {
  // A silent run hides the connection failure: no error dialog, just the end of the run.
  LauncherHarness h;
  h.loader.serve(LauncherHarness::kVersionUrl, Answer::failure(platform::urlerror::kCannotConnectToHost));
  h.launch({"/ProtocolVersionOfQUEN=1", "/ProtocolVersionOfTSL=1"});
  EXPECT_THAT(h.dialogs(), IsEmpty());
  EXPECT_TRUE(h.app.terminated());
}

// Unconfigured, a server that stays silent is given up after 30 seconds:
// for the version file and for the image alike.
TEST(LauncherDecision, SilentServerIsGivenUpAfterThirtySeconds) {
  LauncherHarness h;
  h.launch({"Execute"}, "answer msg_error_connect_server msg_retry_vb\n"
                        "answer msg_error_connect_server msg_mac_cancel\n"
                        "answer msg_cancel_content_download_conf msg_yes\n");
  // Only the version request exists yet, and it is never answered, so the timer alone can end it.
  ASSERT_EQ(h.loader.transfers().size(), 1u);
  h.loop.advance(std::chrono::milliseconds(29999));
  EXPECT_THAT(h.dialogs(), IsEmpty());
  // Retried, the version file comes; the image then never does.
  h.serveVersionFile(LauncherHarness::versionFile("1", "1.0"));
  // At exactly 30000 ms the error dialog appears; its scripted retry issues a new version request,
  // which is now served and leads straight to the image request.
  h.loop.advance(std::chrono::milliseconds(1));
  ASSERT_EQ(h.dialogs().size(), 1u);
  EXPECT_THAT(h.dialogs()[0], HasSubstr("title=msg_error_connect_server"));
  ASSERT_THAT(h.imageRequests(), ElementsAre(LauncherHarness::kImageUrl));
  h.loop.advance(std::chrono::milliseconds(29999));
  EXPECT_EQ(h.dialogs().size(), 1u);
  // The image request, left unanswered for another 30000 ms, raises the second error dialog;
  // cancel plus the confirmed cancel make three dialogs and end the run.
  h.loop.advance(std::chrono::milliseconds(1));
  ASSERT_EQ(h.dialogs().size(), 3u);
  EXPECT_THAT(h.dialogs()[1], HasSubstr("title=msg_error_connect_server"));
  EXPECT_TRUE(h.app.terminated());
}

TEST(LauncherDecision, RequiredUpdateAsksFirstThenDownloadsWhateverTheVersion) {
  // The critical question comes first, and once it is answered yes the image is fetched even
  // though the version file offers nothing.
  LauncherHarness h;
  h.serveVersionFile(LauncherHarness::versionFile("99", "0.1"));  // nothing offered
  h.launch({"/ProtocolVersionOfQUEN=2", "/ProtocolVersionOfTSL=1"}, "answer msg_update_tsl_required msg_yes");
  ASSERT_EQ(h.dialogs().size(), 1u);
  EXPECT_THAT(h.dialogs()[0], HasSubstr("style=critical title=msg_update_tsl_required"));
  EXPECT_THAT(h.imageRequests(), ElementsAre("http://update.test/img/TSLInstaller.dmg"));
}

TEST(LauncherDecision, RequiredUpdateDeclinedEndsWithoutRequest) {
  // Declining ends the run before the version check is even requested.
  LauncherHarness h;
  h.launch({"/ProtocolVersionOfQUEN=2", "/ProtocolVersionOfTSL=1"}, "answer msg_update_tsl_required msg_no");
  EXPECT_TRUE(h.app.terminated());
  EXPECT_THAT(h.loader.transfers(), IsEmpty());
}

TEST(LauncherDecision, EntryWithoutImageAddressIsAnErrorNotADownload) {
  // The served section has a protocol version but no image address, so the run shows the generic
  // error instead of requesting anything.
  LauncherHarness h;
  h.serveVersionFile("[TSLINST2]\n[TSLINST2/mac10.5]\nC2_ProtocolVersion=1\n");
  h.launch({"Execute"});
  EXPECT_THAT(h.imageRequests(), IsEmpty());
  ASSERT_EQ(h.dialogs().size(), 1u);
  EXPECT_THAT(h.dialogs()[0], HasSubstr("title=msg_error_occurred"));
  EXPECT_TRUE(h.app.terminated());
}

// --- Error dialogs and retries ---------------------------------------------

struct ErrorCase {
  const char* name;
  platform::FakeUrlLoader::Answer answer;
  // The system release the harness reports, which decides whether the version file has an entry
  // for this system.
  platform::SystemRelease release;
  const char* dialogKey;
  // Whether the dialog offers retry and cancel rather than a single OK button.
  bool retryable;
};

// A version file that leads to a download in the default setup; under release {10, 4} it has no
// matching entry.
const std::string kGoodFile = LauncherHarness::versionFile("1", "9.0");

class LauncherErrorTest : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(LauncherErrorTest, ShowsTheDialogForTheCode) {
  const auto& c = GetParam();
  LauncherHarness h;
  h.system.setRelease(c.release);
  h.loader.serve(LauncherHarness::kVersionUrl, c.answer);
  // Retry where offered; the second check then fails the same way and the
  // user gives up through the cancel confirmation.
  h.launch({"Execute"}, "answer * msg_retry_vb\nanswer * msg_mac_cancel\nanswer * msg_yes\nanswer * msg_mac_ok");
  auto dialogs = h.dialogs();
  ASSERT_FALSE(dialogs.empty());
  EXPECT_THAT(dialogs[0], HasSubstr(std::string("style=critical title=") + c.dialogKey));
  // Retryable dialogs carry a single space as message and default to retry; one-button dialogs
  // carry an empty message and OK only.
  if (c.retryable) {
    EXPECT_THAT(dialogs[0], HasSubstr("message=\" \" buttons=msg_retry_vb,msg_mac_cancel default=msg_retry_vb"));
    // The error, the same error after the retry, then the cancel confirmation.
    ASSERT_EQ(dialogs.size(), 3u);
    EXPECT_THAT(dialogs[1], HasSubstr(c.dialogKey));
    EXPECT_THAT(dialogs[2], HasSubstr("title=msg_cancel_content_download_conf"));
    EXPECT_EQ(h.loader.transfers().size(), 2u);  // the retry made a fresh check
  } else {
    EXPECT_THAT(dialogs[0], HasSubstr("message=\"\" buttons=msg_mac_ok"));
    EXPECT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(h.loader.transfers().size(), 1u);
  }
  EXPECT_TRUE(h.app.terminated());
  EXPECT_THAT(h.imageRequests(), IsEmpty());
}

// 404, a refused connection and a timeout are server errors, and a lost connection is an internet
// error, all retryable. A body that is not a version file, or a file with no entry for release
// 10.4, is the generic error with OK only.
INSTANTIATE_TEST_SUITE_P(
    Launcher, LauncherErrorTest,
    ::testing::Values(
        ErrorCase{"Status404", Answer::withStatus(404, "not here"), {10, 6}, "msg_error_connect_server", true},
        ErrorCase{"Refused", Answer::failure(platform::urlerror::kCannotConnectToHost), {10, 6}, "msg_error_connect_server", true},
        ErrorCase{"TimedOut", Answer::failure(platform::urlerror::kTimedOut), {10, 6}, "msg_error_connect_server", true},
        ErrorCase{"ConnectionLost", Answer::failure(platform::urlerror::kNetworkConnectionLost), {10, 6},
                  "msg_error_internet_connection", true},
        ErrorCase{"NotAVersionFile", Answer::body200("<html>hello</html>"), {10, 6}, "msg_error_occurred", false},
        ErrorCase{"NoEntryForSystem", Answer::body200(kGoodFile), {10, 4}, "msg_error_occurred", false}),
    [](const auto& info) { return info.param.name; });

TEST(LauncherRetry, RetryAfterFailureStartsAFreshCheckThatCanSucceed) {
  LauncherHarness h;
  h.serveVersionFile("", 503);
  auto& d = h.make({"Execute"}, "answer msg_error_connect_server msg_retry_vb");
  d.applicationDidFinishLaunching();
  // The first check meets a 503; the scripted retry builds a new VersionChecker, so the pointer
  // differs, and its request meets the good file and goes on to the image.
  VersionChecker* first = d.versionChecker();
  h.serveVersionFile(kGoodFile);
  h.loop.runUntilIdle();
  EXPECT_NE(d.versionChecker(), first);
  EXPECT_EQ(h.versionRequests(), 2u);
  EXPECT_THAT(h.imageRequests(), ElementsAre("http://update.test/img/TSLInstaller.dmg"));
}

TEST(LauncherRetry, DecliningToCancelRetries) {
  LauncherHarness h;
  h.loader.serve(LauncherHarness::kVersionUrl, Answer::failure(platform::urlerror::kNetworkConnectionLost));
  // Cancel on the error dialog asks for confirmation; answering no retries the check, which now
  // succeeds and downloads.
  auto& d = h.make({"Execute"},
                   "answer msg_error_internet_connection msg_mac_cancel\n"
                   "answer msg_cancel_content_download_conf msg_no\n");
  d.applicationDidFinishLaunching();
  h.serveVersionFile(kGoodFile);
  h.loop.runUntilIdle();
  auto dialogs = h.dialogs();
  ASSERT_EQ(dialogs.size(), 2u);
  // Return does not cancel: the keyboard default is "msg_no".
  EXPECT_THAT(dialogs[1], HasSubstr("buttons=msg_yes,msg_no default=msg_no answer=msg_no"));
  EXPECT_EQ(h.versionRequests(), 2u);
  EXPECT_EQ(h.imageRequests().size(), 1u);
}

TEST(LauncherRetry, UnattendedErrorEndsInsteadOfRetryingForever) {
  LauncherHarness h;
  h.loader.serve(LauncherHarness::kVersionUrl, Answer::failure(platform::urlerror::kCannotConnectToHost));
  // With no scripted answers the run shows two dialogs and ends after its single transfer, rather
  // than retrying without end.
  h.launch({"Execute"});  // no answers at all
  EXPECT_TRUE(h.app.terminated());
  EXPECT_EQ(h.loader.transfers().size(), 1u);
  EXPECT_EQ(h.dialogs().size(), 2u);
}

TEST(LauncherRetry, DownloadCodesRetryTheDownloadNotTheCheck) {
  LauncherHarness h;
  h.serveVersionFile(kGoodFile);
  auto& d = h.launch({"Execute"}, "answer msg_error_internet_connection msg_retry_vb");
  ASSERT_EQ(h.imageRequests().size(), 1u);
  // showError is called directly with a download code; its retry starts another download and no
  // new version check, giving three transfers.
  d.showError(kLauncherDownloadFailed);
  h.loop.runUntilIdle();
  EXPECT_EQ(h.imageRequests().size(), 2u);
  EXPECT_EQ(h.loader.transfers().size(), 3u);  // one version check, two downloads
}

// --- Cancel button and close box -------------------------------------------

TEST(LauncherCancel, CloseBoxAsksAndNeverCloses) {
  // In both cases windowShouldClose answers false and instead raises the cancel question as a
  // sheet with no as default. Yes cancels the running transfer and ends the run, while no leaves
  // the transfer going.
  for (const char* answer : {"msg_yes", "msg_no"}) {
    SCOPED_TRACE(answer);
    LauncherHarness h;
    h.serveVersionFile(kGoodFile);
    auto& d = h.launch({"Execute"}, std::string("answer msg_cancel_content_download_conf ") + answer);
    EXPECT_FALSE(d.windowShouldClose());
    h.loop.runUntilIdle();
    ASSERT_EQ(h.dialogs().size(), 1u);
    EXPECT_THAT(h.dialogs()[0], HasSubstr("sheet style=critical title=msg_cancel_content_download_conf"));
    EXPECT_THAT(h.dialogs()[0], HasSubstr("default=msg_no"));
    bool cancelled = std::string(answer) == "msg_yes";
    EXPECT_EQ(h.loader.last().cancelled, cancelled);
    // A confirmed cancel ends the launcher without an error dialog.
    EXPECT_EQ(h.app.terminated(), cancelled);
    EXPECT_EQ(h.dialogs().size(), 1u);
  }
}

TEST(LauncherCancel, SecondPressWhileTheQuestionShowsAsksOnce) {
  LauncherHarness h;
  h.serveVersionFile(kGoodFile);
  auto& d = h.launch({"Execute"}, "answer * msg_no\nanswer * msg_no");
  // Cancel pressed twice while the question is open yields one dialog; once it is answered, cancel
  // raises it again.
  d.cancel();
  d.cancel();
  h.loop.runUntilIdle();
  EXPECT_EQ(h.dialogs().size(), 1u);
  d.cancel();  // answered: the button works again
  h.loop.runUntilIdle();
  EXPECT_EQ(h.dialogs().size(), 2u);
}

// --- Server address ---------------------------------------------------------

struct SettingsCase {
  const char* name;
  std::optional<std::string> content;  // nothing: no file
  std::string url;
};

class ServerUrlTest : public ::testing::TestWithParam<SettingsCase> {};

TEST_P(ServerUrlTest, SettingsFileGivesTheBase) {
  const auto& c = GetParam();
  LauncherHarness h;
  // The settings path lies under tmp, so cutting tmp's path and the slash gives the relative name
  // writeFile expects.
  if (c.content) h.tmp.writeFile(h.settingsPath().substr(h.tmp.path().size() + 1), *c.content);
  auto& d = h.make({"Execute"});
  EXPECT_EQ(d.getServerUrl(), c.url);
}

const std::string kDefault = "http://update.test/tsl/module/mac/TSLVersion.xpd";

// Lines may end in CRLF, and the name must be exactly Update with = right after it. The first
// non-empty value holding no further = wins, and a file that is not valid UTF-8 falls back to the
// default. The value is otherwise used verbatim, spaces included.
INSTANTIATE_TEST_SUITE_P(
    Launcher, ServerUrlTest,
    ::testing::Values(
        SettingsCase{"Missing", std::nullopt, kDefault},
        SettingsCase{"CrLf", "Other=1\r\nUpdate=http://a.test/x/\r\n", "http://a.test/x/TSLVersion.xpd"},
        SettingsCase{"NoSlash", "Update=http://a.test/x", "http://a.test/x/TSLVersion.xpd"},
        SettingsCase{"SpacesAroundEquals", "Update = http://a.test/x/\n", kDefault},
        SettingsCase{"FirstLineWins", "\n\nUpdate=http://a.test/1\nUpdate=http://a.test/2\n", "http://a.test/1/TSLVersion.xpd"},
        SettingsCase{"ValueWithEqualsIgnored", "Update=http://a.test/?a=b\nUpdate=http://b.test/\n", "http://b.test/TSLVersion.xpd"},
        SettingsCase{"NameIsExact", "update=http://a.test/\nUpdate2=http://b.test/\n", kDefault},
        SettingsCase{"EmptyAddressPassedOver", "Update=\nUpdate=http://c.test/\n", "http://c.test/TSLVersion.xpd"},
        SettingsCase{"NotUtf8", "Update=http://a.test/\xff\xfe\n", kDefault},
        SettingsCase{"BaseUsedUnchanged", "Update= http://a.test/x \n", " http://a.test/x /TSLVersion.xpd"}),
    [](const auto& info) { return info.param.name; });

TEST(LauncherServerUrl, UnreadableSettingsFallBackToDefault) {
  LauncherHarness h;
  h.tmp.makeDir(h.settingsPath().substr(h.tmp.path().size() + 1));  // a folder where the file should be
  // Reading a folder as the file fails, and the default address is used.
  EXPECT_EQ(h.make({"Execute"}).getServerUrl(), kDefault);
}

// --- Download and installation ----------------------------------------------

class LauncherInstallTest : public ::testing::Test {
 protected:
  LauncherInstallTest() {
    // Every test here starts with a good version file and image being served; playTools lets the
    // harness answer the tool runs, which tests then alter through attachWorks, the signature
    // flags or a run hook.
    h.serveVersionFile(kGoodFile);
    h.loader.serve(LauncherHarness::kImageUrl, Answer::body200("disk image bytes"));
    h.playTools();
  }
  // The recorded tool runs, in call order.
  std::vector<platform::FakeProcesses::Call> toolCalls() const { return h.processes.runCalls(); }
  LauncherHarness h;
};

TEST_F(LauncherInstallTest, WholeRoadOpensTheVerifiedPackageAndRecordsThePreference) {
  auto& d = h.launch({"Execute"});
  // The image was downloaded into the run's private folder, which sits directly in the temporary
  // folder and is open to its owner only.
  const std::string folder = d.privateFolder();
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(std::filesystem::path(folder).parent_path(), h.env.tempDir());
  EXPECT_EQ(std::filesystem::status(folder).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
  // The image went once the package was out of it.
  EXPECT_FALSE(std::filesystem::exists(folder + "/TSLInstaller.dmg"));

  auto calls = toolCalls();
  ASSERT_EQ(calls.size(), 5u);
  // The sixth argument of attach is the mount point: the mount root, a slash, then TSLInstaller_
  // and six characters, so its length equals that of the TSLInstaller_XXXXXX template.
  const std::string mountPoint = calls[0].args.at(5);
  EXPECT_THAT(mountPoint, ::testing::StartsWith(h.env.mountRoot() + "/TSLInstaller_"));
  EXPECT_EQ(mountPoint.size(), h.env.mountRoot().size() + 1 + std::string("TSLInstaller_XXXXXX").size());
  // Order: attach the image, copy the package out, detach, then verify against the same
  // requirement first the package's archive and then the package itself.
  EXPECT_EQ(calls[0], (platform::FakeProcesses::Call{
                          "/tools/hdiutil",
                          {"attach", folder + "/TSLInstaller.dmg", "-quiet", "-nobrowse", "-mountpoint", mountPoint}}));
  EXPECT_EQ(calls[1], (platform::FakeProcesses::Call{
                          "/bin/cp", {"-fR", mountPoint + "/TSLInstaller.pkg", folder + "/TSLInstaller.pkg"}}));
  EXPECT_EQ(calls[2], (platform::FakeProcesses::Call{"/tools/hdiutil", {"detach", "-quiet", mountPoint}}));
  EXPECT_EQ(calls[3], (platform::FakeProcesses::Call{
                          "/tools/codesign",
                          {"--verify", "-R=anchor trusted and cert leaf [subject.O] = \"Orvo Interactive Inc.\"",
                           folder + "/TSLInstaller.pkg/Contents/Archive.pax.gz"}}));
  EXPECT_EQ(calls[4], (platform::FakeProcesses::Call{
                          "/tools/codesign",
                          {"--verify", "-R=anchor trusted and cert leaf [subject.O] = \"Orvo Interactive Inc.\"",
                           folder + "/TSLInstaller.pkg"}}));
  // Only the verified package is opened; afterwards the preference info_27 reads 2 and the
  // preferences domain was synchronized twice.
  EXPECT_THAT(h.workspace.openedPaths(), ElementsAre(folder + "/TSLInstaller.pkg"));
  auto value = h.preferences.copyValue("ConsoleInfo/info_27", "jp.co.orvo.TesselDezerudav");
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(std::get<std::int64_t>(*value), 2);
  EXPECT_EQ(h.preferences.synchronizeCount("jp.co.orvo.TesselDezerudav"), 2);
  EXPECT_TRUE(h.app.terminated());
  EXPECT_THAT(h.dialogs(), IsEmpty());
  // The window came up with the download and showed its progress.
  EXPECT_THAT(h.transcript(), ::testing::Contains("window front"));
  EXPECT_THAT(h.transcript(), ::testing::Contains("percentage 100%"));
}

class LauncherBadSignatureTest : public LauncherInstallTest, public ::testing::WithParamInterface<bool> {};

// The archive's signature, then the whole package's: either failing is the
// signature error, and nothing is opened.
TEST_P(LauncherBadSignatureTest, ShowsErrorAndOpensNothing) {
  // True makes the archive check fail; false lets the archive pass and makes the whole-package
  // check fail.
  bool archiveFails = GetParam();
  h.signatureValid = !archiveFails;
  h.packageSignatureValid = archiveFails;
  h.launch({"Execute"});
  ASSERT_EQ(h.dialogs().size(), 1u);
  EXPECT_THAT(h.dialogs()[0], HasSubstr("title=msg_error_occurred"));
  EXPECT_THAT(h.workspace.openedPaths(), IsEmpty());
  EXPECT_FALSE(h.preferences.copyValue("ConsoleInfo/info_27", "jp.co.orvo.TesselDezerudav"));
}

INSTANTIATE_TEST_SUITE_P(Launcher, LauncherBadSignatureTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Archive" : "WholePackage"; });

TEST_F(LauncherInstallTest, FailedAttachIsMountErrorAndLeavesNoMountPoint) {
  // A failed attach shows the generic error and leaves no mount point directory behind in the
  // mount root.
  h.attachWorks = false;
  h.launch({"Execute"});
  ASSERT_EQ(h.dialogs().size(), 1u);
  EXPECT_THAT(h.dialogs()[0], HasSubstr("title=msg_error_occurred"));
  EXPECT_TRUE(std::filesystem::is_empty(h.env.mountRoot()));
}

TEST_F(LauncherInstallTest, FailedCopyDetachesAndEndsWithoutMessage) {
  // Only cp fails; the image is still detached as the third and last call, and the run ends with
  // no dialog and nothing opened.
  h.processes.onRun([&](const platform::FakeProcesses::Call& call) -> std::optional<int> {
    return call.program == "/bin/cp" ? 1 : 0;
  });
  h.launch({"Execute"});
  auto calls = toolCalls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[2].args.at(0), "detach");
  EXPECT_THAT(h.dialogs(), IsEmpty());
  EXPECT_THAT(h.workspace.openedPaths(), IsEmpty());
  EXPECT_TRUE(h.app.terminated());
}

TEST_F(LauncherInstallTest, FailedOpenWritesNoPreference) {
  // The open is attempted once and fails, so info_27 is never written.
  h.workspace.setResult(false);
  h.launch({"Execute"});
  EXPECT_EQ(h.workspace.openedPaths().size(), 1u);
  EXPECT_FALSE(h.preferences.copyValue("ConsoleInfo/info_27", "jp.co.orvo.TesselDezerudav"));
  EXPECT_TRUE(h.app.terminated());
}

TEST_F(LauncherInstallTest, RefusedDownloadShowsServerErrorAndRetryDownloadsAgain) {
  h.loader.serve(LauncherHarness::kImageUrl, Answer::failure(platform::urlerror::kCannotConnectToHost));
  auto& d = h.make({"Execute"}, "answer msg_error_connect_server msg_retry_vb");
  d.applicationDidFinishLaunching();
  // Step until the first download has failed; the retry is then queued.
  for (int i = 0; i < 100 && !(h.imageRequests().size() == 1 && h.loader.last().ended); ++i) h.loop.runUntilIdle(1);
  ASSERT_EQ(h.dialogs().size(), 1u);
  h.loader.serve(LauncherHarness::kImageUrl, Answer::body200("disk image bytes"));
  h.loop.runUntilIdle();
  EXPECT_EQ(h.imageRequests().size(), 2u);
  // One version check plus two image transfers; the second succeeds and its package is opened.
  EXPECT_EQ(h.loader.transfers().size(), 3u);
  EXPECT_EQ(h.workspace.openedPaths().size(), 1u);
}

// The image transfer fails after 8 of its 16 bytes; the partial data are
// then in the run's private folder.
std::string failHalfway(LauncherHarness& h, InstallerLauncher_MacAppDelegate& d) {
  // With the image unserved, its transfer waits until this function answers it by hand.
  h.loader.unserve(LauncherHarness::kImageUrl);
  d.applicationDidFinishLaunching();
  h.loop.runUntilIdle();
  EXPECT_EQ(h.imageRequests().size(), 1u);
  platform::UrlResponse response;
  response.statusCode = 200;
  response.expectedContentLength = 16;
  // The ETag lets a later retry ask for the remaining bytes on condition that the file is
  // unchanged.
  response.headers = {{"ETag", "\"a1\""}};
  h.loader.last().respondWith(response);
  h.loader.last().data("disk ima");
  std::string partial;
  // The last directory entry is kept; the partial file is expected to be what the folder holds.
  for (const auto& e : std::filesystem::directory_iterator(d.privateFolder())) partial = e.path();
  EXPECT_THAT(partial, HasSubstr("/TSLInstaller.dmg.partial."));
  h.loader.last().fail(platform::urlerror::kNetworkConnectionLost);
  return partial;
}

TEST_F(LauncherInstallTest, RetryGoesOnFromTheBytesTheFailedDownloadLeft) {
  auto& d = h.make({"Execute"}, "answer msg_error_internet_connection msg_retry_vb");
  std::string partial = failHalfway(h, d);
  EXPECT_EQ(std::filesystem::file_size(partial), 8u);
  h.loop.runUntilIdle();
  ASSERT_EQ(h.imageRequests().size(), 2u);
  auto& retry = h.loader.last();
  auto header = [&](const std::string& name) {
    for (const auto& [key, value] : retry.request.headers) if (key == name) return value;
    return std::string("(none)");
  };
  // The 8 bytes held give Range bytes=8-, and the ETag from the first response is sent back as
  // If-Range.
  EXPECT_EQ(header("Range"), "bytes=8-");
  EXPECT_EQ(header("If-Range"), "\"a1\"");
  platform::UrlResponse rest;
  rest.statusCode = 206;
  rest.expectedContentLength = 8;
  rest.headers = {{"ETag", "\"a1\""}, {"Content-Range", "bytes 8-15/16"}};
  retry.respondWith(rest);
  // The bar goes on from the bytes held.
  EXPECT_FLOAT_EQ(d.downloader()->progress(), 50.0f);
  retry.data("ge bytes");
  retry.finish();
  h.loop.runUntilIdle();
  EXPECT_EQ(d.downloader()->error(), kLauncherSuccess);
  EXPECT_EQ(h.workspace.openedPaths().size(), 1u);
}

TEST_F(LauncherInstallTest, RunEndingWithoutInstallingTakesTheHeldBytesAlong) {
  auto& d = h.make({"Execute"}, "answer msg_error_internet_connection msg_mac_cancel\n"
                                "answer msg_cancel_content_download_conf msg_yes");
  std::string partial = failHalfway(h, d);
  // Cancelling after the failure and confirming it ends the run and removes both the partial file
  // and the private folder.
  h.loop.runUntilIdle();
  EXPECT_TRUE(h.app.terminated());
  EXPECT_FALSE(std::filesystem::exists(partial));
  EXPECT_FALSE(std::filesystem::exists(d.privateFolder()));
}

TEST_F(LauncherInstallTest, SilentModeEndsWhenTheDownloadBegins) {
  // An update check is silent, but once the download runs errors are shown.
  h.apps.add("jp.co.orvo.TesselDezerudav", h.tmp.makeDir("none.app"));
  h.loader.serve(LauncherHarness::kImageUrl, Answer::failure(platform::urlerror::kNetworkConnectionLost));
  auto& d = h.launch({"/ProtocolVersionOfQUEN=1", "/ProtocolVersionOfTSL=1"},
                     "answer msg_new_version_tsl msg_yes\nanswer msg_error_internet_connection msg_mac_cancel\n"
                     "answer msg_cancel_content_download_conf msg_yes\n");
  // The dialogs are the new-version question, then the internet error that silence would have
  // hidden, then the cancel confirmation.
  EXPECT_FALSE(d.silentMode());
  ASSERT_EQ(h.dialogs().size(), 3u);
  EXPECT_THAT(h.dialogs()[1], HasSubstr("title=msg_error_internet_connection"));
}

TEST_F(LauncherInstallTest, CancelDuringTheDownloadEndsWithoutError) {
  h.loader.unserve(LauncherHarness::kImageUrl);  // the image transfer stays under way
  auto& d = h.launch({"Execute"}, "answer msg_cancel_content_download_conf msg_yes");
  ASSERT_FALSE(h.app.terminated());
  // 1000 bytes are announced and 4 received before cancel is confirmed: the transfer is cancelled
  // and the confirmation is the only dialog shown.
  h.loader.last().respond(200, 1000);
  h.loader.last().data("some");
  d.cancel();
  h.loop.runUntilIdle();
  EXPECT_TRUE(h.app.terminated());
  EXPECT_EQ(h.dialogs().size(), 1u);
  EXPECT_TRUE(h.loader.last().cancelled);
  EXPECT_THAT(h.workspace.openedPaths(), IsEmpty());
  // Nothing of the run is left: not the part downloaded, nor its folder.
  EXPECT_FALSE(std::filesystem::exists(d.privateFolder()));
}

struct NameCase {
  const char* url;
  const char* name;
};

class DownloadNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(DownloadNameTest, StaysInsideThePrivateFolder) {
  // The name is joined to the private folder, so it must never lead out of it.
  EXPECT_EQ(InstallerLauncher_MacAppDelegate::downloadFileName(GetParam().url), GetParam().name);
}

// The last path segment is percent-decoded, with query and fragment dropped. An empty segment, a
// dot, a double dot, or a decoded name holding a slash or a NUL byte gives TSLInstaller.dmg. A
// malformed escape is kept as written.
INSTANTIATE_TEST_SUITE_P(
    Launcher, DownloadNameTest,
    ::testing::Values(NameCase{"http://h/a/TSLInstaller.dmg", "TSLInstaller.dmg"},
                      NameCase{"http://h/a/Image%20One.dmg?x=1#f", "Image One.dmg"},
                      NameCase{"http://h/a/dir/", "dir"},
                      NameCase{"http://h/", "TSLInstaller.dmg"},
                      NameCase{"http://h", "TSLInstaller.dmg"},
                      NameCase{"http://h/a/.", "TSLInstaller.dmg"},
                      NameCase{"http://h/a/..", "TSLInstaller.dmg"},
                      NameCase{"http://h/a/%2E%2E", "TSLInstaller.dmg"},
                      NameCase{"http://h/a/..%2F..%2Fetc%2Fpasswd", "TSLInstaller.dmg"},
                      NameCase{"http://h/a/x%00y", "TSLInstaller.dmg"},
                      NameCase{"http://h/a/bad%zz", "bad%zz"}));

}  // namespace
