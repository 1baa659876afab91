// The launcher program itself, from its built bundle, against a local
// update server, with the real tools (hdiutil, codesign, the installer
// stand-in) and the demo images, answering its dialogs through the
// scripted UI.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "ChildProcess.h"
#include "DemoImages.h"
#include "LauncherBundleCopy.h"
#include "ScriptedProgram.h"
#include "TempDir.h"
#include "TestHttpServer.h"
#include "platform/Services.h"

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

namespace fs = std::filesystem;

namespace {

class LauncherProgramTest : public ::testing::Test {
 protected:
  // Each test gets a temporary folder, a local HTTP server and a bundle copy, and the environment
  // points the launcher at all three: the update base, tools, mount root, signing anchors,
  // preferences folder, installer and its record file.
  LauncherProgramTest() {
    // A copy of the bundle with an identifier of its own, so that launchers
    // of tests running side by side do not count as each other's instance.
    bundle = copyLauncherBundle(tmp);

    env = scriptedProgramEnvironment(tmp);
    // std::map::insert never replaces a key that is already there, so any of these keys set by
    // scriptedProgramEnvironment keeps that value; tests that must change one assign through
    // env[...] instead.
    env.insert({{"XDG_DATA_HOME", tmp.makeDir("home/.local/share")},
           {"TSL_SYSTEM_RELEASE", "10.6"},
           {"TSL_UPDATE_BASE_URL", server.url("/builtin/")},
           {"TSL_TOOLS_DIR", TSL_LIBEXEC_DIR},
           {"TSL_MOUNT_ROOT", tmp / "Volumes"},
           {"TSL_CODESIGN_ANCHORS", DemoImages::get().path("certs/anchor.pem")},
           {"TSL_PREFERENCES_DIR", tmp / "prefs"},
           {"TSL_INSTALLER", TSL_LIBEXEC_DIR "/installer-recorder"},
           {"TSL_INSTALLER_RECORD", tmp / "installer.log"},
           {"TSL_URL_TIMEOUT_MS", "5000"}});
  }

  // The version document uses CRLF line endings and names the image by its full address on the
  // local server, so the launcher always asks for /img/TSLInstaller.dmg whatever image is routed
  // there.
  std::string versionFile(const std::string& image = "/img/TSLInstaller.dmg") const {
    return "[TSLINST2]\r\n[TSLINST2/mac10.5]\r\nC2_URI=" + server.url(image) +
           "\r\nC2_ProtocolVersion=1\r\nC2_ProductVersionMin=2.0\r\n";
  }
  // imageName only picks which demo image's bytes are served; the path stays the same, so a bad
  // image arrives under the good name.
  void serveUpdate(const std::string& imageName = "TSLInstaller.dmg") {
    server.route("/builtin/TSLVersion.xpd", {.body = versionFile()});
    server.route("/img/TSLInstaller.dmg", {.body = DemoImages::get().read(imageName)});
  }
  // The file lands under the XDG_DATA_HOME set in the constructor; its Update= line gives the
  // folder the version file is fetched from, as the first test shows.
  void writeSettings(const std::string& content) {
    tmp.writeFile("home/.local/share/Orvo Corporation/Tessel Dezerudav/{9C050A39-A96B-4f3f-B880-41DD07C43F6B}.tsls",
                  content);
  }
  // An empty script writes nothing, so a script file the test wrote itself stays in place; output
  // goes to tmp/out and the program run is the one inside the bundle copy.
  std::unique_ptr<ChildProcess> start(const std::vector<std::string>& args, const std::string& script = "") {
    if (!script.empty()) tmp.writeFile("script", script);
    return std::make_unique<ChildProcess>(bundle + "/Contents/MacOS/TSLInstallerLauncher", args, env, tmp / "out");
  }
  // Forwards to the free function of the same name over this test's folder, keeping only lines
  // that start with the prefix.
  std::vector<std::string> transcriptLines(const char* prefix) const { return ::transcriptLines(tmp, prefix); }
  // Alerts come first and sheets after them, so with both kinds present the order is not the order
  // they were shown; tests index into this only when it holds one dialog or only one kind.
  std::vector<std::string> dialogs() const {
    auto alerts = transcriptLines("alert ");
    auto sheets = transcriptLines("sheet ");
    alerts.insert(alerts.end(), sheets.begin(), sheets.end());
    return alerts;
  }
  std::string installerLog() const { return readWholeFile(tmp / "installer.log"); }
  // The preferences file sits under TSL_PREFERENCES_DIR; tests search its text rather than parse
  // it.
  std::string preferences() const { return readWholeFile(tmp / "prefs/jp.co.orvo.TesselDezerudav.plist"); }
  // Counts exact matches on the request target, so each path is counted on its own.
  std::size_t requestsFor(const std::string& target) const {
    auto all = server.requests();
    return std::count_if(all.begin(), all.end(), [&](const auto& r) { return r.target == target; });
  }
  // The launchers' private folders in the temporary folder.
  std::vector<std::string> launcherFolders() const {
    std::vector<std::string> found;
    // TMPDIR must be in env (at() throws otherwise); the names come in directory order, which is
    // unspecified.
    for (const auto& e : fs::directory_iterator(env.at("TMPDIR"))) {
      if (e.path().filename().string().starts_with("TSLLauncher.")) found.push_back(e.path().string());
    }
    return found;
  }
  // Lists one level only and in no set order, so callers with more than one entry use matchers
  // that allow for that.
  static std::vector<std::string> namesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    return names;
  }
  // The launcher's private folder in the temporary folder.
  std::string privateFolder() const {
    // Returns the first match in directory order, or an empty string when there is none; with
    // several folders which one comes back is unspecified, so tests that may have more than one
    // use launcherFolders.
    for (const auto& e : fs::directory_iterator(env.at("TMPDIR"))) {
      if (e.path().filename().string().starts_with("TSLLauncher.")) return e.path().string();
    }
    return {};
  }

  // Declared first, so the folder exists before the server and the constructor body use it, and it
  // is removed only after the server has stopped.
  TempDir tmp;
  TestHttpServer server;
  std::string bundle;
  std::map<std::string, std::string> env;
};

// With the settings file present its Update= address replaces the built-in base, and the version
// file is fetched from that address plus /TSLVersion.xpd.
TEST_F(LauncherProgramTest, InstallRunsTheWholeRoadFromTheSettingsAddress) {
  writeSettings("# written by the application\r\nUpdate=" + server.url("/tsl/module/mac") + "\r\n");
  server.route("/tsl/module/mac/TSLVersion.xpd", {.body = versionFile()});
  server.route("/img/TSLInstaller.dmg", {.body = DemoImages::get().read("TSLInstaller.dmg")});
  auto p = start({"Execute"});
  ASSERT_EQ(p->wait(std::chrono::seconds(30)), 0) << p->errors();

  auto requests = server.requests();
  // Exactly two requests, in this order: the check, then the image.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/tsl/module/mac/TSLVersion.xpd");
  EXPECT_EQ(requests[1].target, "/img/TSLInstaller.dmg");
  for (const auto& r : requests) EXPECT_EQ(r.header("User-Agent"), "TesselDezerudavM/1.0");

  std::string folder = privateFolder();
  ASSERT_FALSE(folder.empty());
  // Masking with perms::all keeps the nine rwx bits; the folder must be owner_all (0700) and
  // nothing more.
  EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
  // A single open line: the package was handed on once, from inside the private folder.
  EXPECT_EQ(installerLog(), "open " + folder + "/TSLInstaller.pkg\n");
  EXPECT_TRUE(fs::exists(folder + "/TSLInstaller.pkg/Contents/Archive.pax.gz"));
  // The package stays for the installer; the image went once it was out.
  EXPECT_THAT(namesIn(folder), ElementsAre("TSLInstaller.pkg"));
  EXPECT_THAT(preferences(), HasSubstr("<key>ConsoleInfo/info_27</key>"));
  // Checked on its own, so this proves the integer 2 appears in the file, not that it belongs to
  // the info_27 key.
  EXPECT_THAT(preferences(), HasSubstr("<integer>2</integer>"));
  EXPECT_THAT(dialogs(), IsEmpty());
  EXPECT_THAT(transcriptLines("percentage"), Contains("percentage 100%"));
  // The image was detached and its mount point went with it.
  EXPECT_TRUE(fs::is_empty(tmp / "Volumes"));
}

// A run leaves at most the package it handed on; the next run removes an
// earlier run's folder once nothing uses it, and keeps one whose package an
// installer still holds.
TEST_F(LauncherProgramTest, EarlierRunsFoldersGoOnceNothingUsesThem) {
  // The first run hands its package on and leaves its folder behind.
  serveUpdate();
  auto first = start({"Execute"});
  ASSERT_EQ(first->wait(std::chrono::seconds(30)), 0) << first->errors();
  const std::string firstFolder = privateFolder();
  ASSERT_FALSE(firstFolder.empty());

  // An installer still at work on the second run's package.
  auto second = start({"Execute"});
  // Nothing holds the first run's package, so the second run removes that folder and only its own
  // remains.
  ASSERT_EQ(second->wait(std::chrono::seconds(30)), 0) << second->errors();
  EXPECT_FALSE(fs::exists(firstFolder));
  ASSERT_EQ(launcherFolders().size(), 1u);
  const std::string secondFolder = launcherFolders()[0];
  // A shared flock on the package folder makes it look in use; O_CLOEXEC keeps the launcher
  // started next from inheriting the descriptor and with it the lock.
  int held = ::open((secondFolder + "/TSLInstaller.pkg").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_SH), 0);

  auto third = start({"Execute"});
  ASSERT_EQ(third->wait(std::chrono::seconds(30)), 0) << third->errors();
  ::close(held);
  // The held package survives the third run, and two folders remain: the second run's and the
  // third's.
  EXPECT_TRUE(fs::exists(secondFolder + "/TSLInstaller.pkg/Contents/Archive.pax.gz"));
  EXPECT_EQ(launcherFolders().size(), 2u);
}

// name becomes the suffix of the test's name; image is the demo image served under the usual path.
struct BadImageCase {
  const char* name;
  const char* image;
};

class LauncherBadImageTest : public LauncherProgramTest, public ::testing::WithParamInterface<BadImageCase> {};

// Every bad image ends in one error dialog, answered by the script, and the run still exits with
// 0.
TEST_P(LauncherBadImageTest, SignatureErrorAndNothingOpened) {
  serveUpdate(GetParam().image);
  auto p = start({"Execute"}, "answer msg_error_occurred msg_mac_ok\n");
  ASSERT_EQ(p->wait(std::chrono::seconds(30)), 0) << p->errors();
  ASSERT_EQ(dialogs().size(), 1u);
  EXPECT_THAT(dialogs()[0], HasSubstr("title=msg_error_occurred"));
  EXPECT_EQ(installerLog(), "");
  EXPECT_FALSE(fs::exists(tmp / "prefs/jp.co.orvo.TesselDezerudav.plist"));
  // Nothing of a refused update is kept.
  EXPECT_THAT(launcherFolders(), IsEmpty());
  EXPECT_TRUE(fs::is_empty(tmp / "Volumes"));
}

// Three images: one signed by another organisation, one with a changed archive, and one with a
// genuine archive plus an added plugin.
INSTANTIATE_TEST_SUITE_P(Launcher, LauncherBadImageTest,
                         ::testing::Values(BadImageCase{"OtherOrganisation", "TSLInstaller-other.dmg"},
                                           BadImageCase{"ChangedArchive", "TSLInstaller-tampered.dmg"},
                                           BadImageCase{"GenuineArchiveAddedPlugin", "TSLInstaller-addedplugin.dmg"}),
                         [](const auto& info) { return info.param.name; });

// 4096 copies of one letter are no disk image, so mounting fails, one error dialog follows, and
// nothing stays mounted.
TEST_F(LauncherProgramTest, CorruptImageIsAMountError) {
  server.route("/builtin/TSLVersion.xpd", {.body = versionFile()});
  server.route("/img/TSLInstaller.dmg", {.body = std::string(4096, 'j')});
  auto p = start({"Execute"});
  ASSERT_EQ(p->wait(std::chrono::seconds(30)), 0) << p->errors();
  ASSERT_EQ(dialogs().size(), 1u);
  EXPECT_THAT(dialogs()[0], HasSubstr("title=msg_error_occurred"));
  EXPECT_TRUE(fs::is_empty(tmp / "Volumes"));
}

TEST_F(LauncherProgramTest, DroppedDownloadShowsConnectionErrorAndRetryDownloadsAgain) {
  server.route("/builtin/TSLVersion.xpd", {.body = versionFile()});
  // The handler runs on the server's thread and lives as long as the server:
  // it owns what it uses.
  auto served = std::make_shared<std::atomic<int>>(0);
  // The image is captured by value so the handler owns it; served is shared through a shared_ptr
  // for the same reason.
  server.setHandler([image = DemoImages::get().read("TSLInstaller.dmg"),
                     served](const TestHttpServer::Request& r) -> TestHttpServer::Response {
    if (r.path() != "/img/TSLInstaller.dmg") return {.status = 404};
    // Post-increment: only the call that reads 0 is cut, after a third of the body (a 300000-byte
    // image stops at 100000); every later call gets it whole.
    if ((*served)++ == 0) return {.body = image, .closeAfterBytes = image.size() / 3};
    return {.body = image};
  });
  // The script answers the connection error with Retry.
  auto p = start({"Execute"}, "answer msg_error_internet_connection msg_retry_vb\n");
  ASSERT_EQ(p->wait(std::chrono::seconds(30)), 0) << p->errors();
  ASSERT_EQ(dialogs().size(), 1u);
  EXPECT_THAT(dialogs()[0], HasSubstr("title=msg_error_internet_connection"));
  EXPECT_EQ(requestsFor("/builtin/TSLVersion.xpd"), 1u);  // a retry of the download, not of the check
  // Two image requests: the cut one and the retry.
  EXPECT_EQ(requestsFor("/img/TSLInstaller.dmg"), 2u);
  EXPECT_THAT(installerLog(), HasSubstr("/TSLInstaller.pkg"));
}

// The image from a server that resumes, its first answer cut at a third.
void serveResumableImageCutOnce(TestHttpServer& server) {
  // The handler and the bodies it makes own what they use: they run on the
  // server's thread.
  auto served = std::make_shared<std::atomic<int>>(0);
  // One copy of the image is shared by the handler and every body it makes, and it lives as long
  // as any of them.
  auto image = std::make_shared<const std::string>(DemoImages::get().read("TSLInstaller.dmg"));
  server.setHandler([image, served](const TestHttpServer::Request& r) -> TestHttpServer::Response {
    if (r.path() != "/img/TSLInstaller.dmg") return {.status = 404};
    // std::string::copy copies at most max bytes from offset and returns how many, fewer near the
    // end of the image.
    httpd::StreamedBody body{image->size(), [image](std::uint64_t offset, char* out, std::size_t max) {
                               return image->copy(out, max, static_cast<std::size_t>(offset));
                             }};
    auto response = TestHttpServer::ranged(r, std::move(body), {"\"image-1\"", ""});
    // Only the first response is cut; the resumed one runs to the end.
    if ((*served)++ == 0) response.closeAfterBytes = image->size() / 3;
    return response;
  });
}

// The retry must ask only for what is missing and get a partial answer for exactly the rest.
TEST_F(LauncherProgramTest, RetryAfterADroppedDownloadFetchesOnlyTheRest) {
  server.route("/builtin/TSLVersion.xpd", {.body = versionFile()});
  serveResumableImageCutOnce(server);
  auto p = start({"Execute"}, "answer msg_error_internet_connection msg_retry_vb\n");
  ASSERT_EQ(p->wait(std::chrono::seconds(30)), 0) << p->errors();
  ASSERT_EQ(requestsFor("/img/TSLInstaller.dmg"), 2u);
  const std::size_t size = DemoImages::get().read("TSLInstaller.dmg").size();
  // Integer division as in the cut: a 300001-byte image was cut at 100000, so the retry asks for
  // bytes=100000-.
  EXPECT_EQ(server.requests().back().header("Range"), "bytes=" + std::to_string(size / 3) + "-");
  // Three responses are expected: the version file, the cut image and the rest; waiting makes sure
  // the last one is recorded before it is read.
  ASSERT_TRUE(server.waitForSent(3, std::chrono::seconds(10)));
  auto sent = server.sent();
  EXPECT_EQ(sent.back().status, 206);
  // The remainder: for a 300001-byte image, 300001 - 100000 = 200001 bytes.
  EXPECT_EQ(sent.back().bytes, size - size / 3);
  // The joined image mounted and its package verified.
  EXPECT_THAT(installerLog(), HasSubstr("/TSLInstaller.pkg"));
}

TEST_F(LauncherProgramTest, HeldBytesGoWhenTheRunEndsWithoutInstalling) {
  server.route("/builtin/TSLVersion.xpd", {.body = versionFile()});
  serveResumableImageCutOnce(server);
  // Cancel on the connection error, then Yes to the confirmation, ends the run with no second
  // request.
  auto p = start({"Execute"}, "answer msg_error_internet_connection msg_mac_cancel\n"
                              "answer msg_cancel_content_download_conf msg_yes\n");
  ASSERT_EQ(p->wait(std::chrono::seconds(30)), 0) << p->errors();
  // PrintToString puts the dialogs seen into the failure message.
  ASSERT_EQ(dialogs().size(), 2u) << testing::PrintToString(dialogs());
  EXPECT_EQ(requestsFor("/img/TSLInstaller.dmg"), 1u);
  // The partial bytes kept for resuming went with the folder when the run ended.
  EXPECT_THAT(launcherFolders(), IsEmpty());
  EXPECT_EQ(installerLog(), "");
}

// The disk fills during the download: a file-size limit on the launcher
// makes the image's write fail part way.
TEST_F(LauncherProgramTest, FullDiskDuringTheDownloadIsAnErrorAndLeavesNothing) {
  serveUpdate();
  // The image must be bigger than the limit as counted here, so the write fails before the image
  // is whole.
  ASSERT_GT(DemoImages::get().read("TSLInstaller.dmg").size(), 64u * 1024);
  // Written here because the launcher is started by hand below, not through start().
  tmp.writeFile("script", "answer msg_error_internet_connection msg_mac_cancel\nanswer msg_cancel_content_download_conf msg_yes\n");
  // The shell sets the file-size limit and then execs the launcher with $0 as its path and
  // "Execute" as its argument, so the launcher inherits the limit in place of the shell.
  ChildProcess p("/bin/sh", {"-c", "ulimit -f 64 && exec \"$0\" \"$@\"", bundle + "/Contents/MacOS/TSLInstallerLauncher", "Execute"},
                 env, tmp / "out");
  ASSERT_EQ(p.wait(std::chrono::seconds(30)), 0) << p.errors();
  // The download's own error dialog; Cancel, confirmed, ends the launcher.
  ASSERT_EQ(dialogs().size(), 2u) << testing::PrintToString(dialogs());
  EXPECT_THAT(dialogs()[0], HasSubstr("style=critical title=msg_error_internet_connection"));
  EXPECT_THAT(dialogs()[1], HasSubstr("title=msg_cancel_content_download_conf"));
  // A missing private folder passes; an existing one must be empty, and each entry left in it is a
  // failure of its own.
  std::string folder = privateFolder();
  if (!folder.empty()) {
    for (const auto& e : fs::directory_iterator(folder)) ADD_FAILURE() << "left behind: " << e.path();
  }
  EXPECT_EQ(installerLog(), "");
  EXPECT_THAT(preferences(), Not(HasSubstr("info_27")));
}

TEST_F(LauncherProgramTest, ServerResettingMidBodyIsAnErrorAndLeavesNothing) {
  server.route("/builtin/TSLVersion.xpd", {.body = versionFile()});
  const std::string& image = DemoImages::get().read("TSLInstaller.dmg");
  // resetAtLimit makes the server reset the connection after half the body rather than close it.
  server.route("/img/TSLInstaller.dmg", {.body = image, .closeAfterBytes = image.size() / 2, .resetAtLimit = true});
  auto p = start({"Execute"}, "answer msg_error_internet_connection msg_mac_cancel\n"
                              "answer msg_cancel_content_download_conf msg_yes\n");
  ASSERT_EQ(p->wait(std::chrono::seconds(30)), 0) << p->errors();
  ASSERT_EQ(dialogs().size(), 2u) << testing::PrintToString(dialogs());
  EXPECT_THAT(dialogs()[0], HasSubstr("style=critical title=msg_error_internet_connection"));
  std::string folder = privateFolder();
  if (!folder.empty()) {
    for (const auto& e : fs::directory_iterator(folder)) ADD_FAILURE() << "left behind: " << e.path();
  }
  EXPECT_EQ(installerLog(), "");
}

// The temporary folder cannot hold the launcher's private folder (it is a
// file here: permissions would not stop the tests' root user).
TEST_F(LauncherProgramTest, UnusableTemporaryFolderIsAnErrorAndDownloadsNothing) {
  serveUpdate();
  // TMPDIR now names a regular file, so the private folder cannot be made there.
  env["TMPDIR"] = tmp.writeFile("not-a-folder", "x");
  auto p = start({"Execute"}, "answer msg_error_internet_connection msg_mac_cancel\nanswer msg_cancel_content_download_conf msg_yes\n");
  ASSERT_EQ(p->wait(std::chrono::seconds(30)), 0) << p->errors();
  ASSERT_EQ(dialogs().size(), 2u) << testing::PrintToString(dialogs());
  EXPECT_THAT(dialogs()[0], HasSubstr("style=critical title=msg_error_internet_connection"));
  EXPECT_THAT(dialogs()[1], HasSubstr("title=msg_cancel_content_download_conf"));
  // No image request: the folder fails before any download starts.
  EXPECT_EQ(requestsFor("/img/TSLInstaller.dmg"), 0u);
  EXPECT_EQ(installerLog(), "");
}

TEST_F(LauncherProgramTest, CancelConfirmedDuringTheDownloadEndsQuietly) {
  server.route("/builtin/TSLVersion.xpd", {.body = versionFile()});
  // The body comes in 16384-byte chunks 20 ms apart, so the download is still running when the
  // script cancels at 10 percent.
  server.route("/img/TSLInstaller.dmg", {.body = DemoImages::get().read("TSLInstaller.dmg"),
                                         .chunkDelay = std::chrono::milliseconds(20),
                                         .chunkSize = 16384});
  auto p = start({"Execute"}, "on-progress 10 cancel\nanswer msg_cancel_content_download_conf msg_yes\n");
  ASSERT_EQ(p->wait(std::chrono::seconds(30)), 0) << p->errors();
  auto d = dialogs();
  ASSERT_EQ(d.size(), 1u);
  // The confirmation comes as a sheet in the critical style.
  EXPECT_THAT(d[0], HasSubstr("sheet style=critical title=msg_cancel_content_download_conf"));
  EXPECT_EQ(installerLog(), "");
  EXPECT_THAT(launcherFolders(), IsEmpty()) << "a partial download was left behind";
}

TEST_F(LauncherProgramTest, CloseBoxNeverClosesAndNoGoesOn) {
  serveUpdate();
  // 32768-byte chunks 10 ms apart keep the download running when the script clicks the close box
  // at 5 percent.
  server.route("/img/TSLInstaller.dmg", {.body = DemoImages::get().read("TSLInstaller.dmg"),
                                         .chunkDelay = std::chrono::milliseconds(10),
                                         .chunkSize = 32768});
  // A paced download on a busy machine: no idle time-out may cut in.
  env["TSL_URL_TIMEOUT_MS"] = "30000";
  auto p = start({"Execute"}, "on-progress 5 close\nanswer msg_cancel_content_download_conf msg_no\n");
  ASSERT_EQ(p->wait(std::chrono::seconds(30)), 0) << p->errors();
  EXPECT_THAT(transcriptLines("window close-box"), Contains("window close-box closes=no"));
  // at(0) throws rather than reading past the end when no dialog was shown; the confirmation
  // defaults to No and No was given.
  EXPECT_THAT(dialogs().at(0), HasSubstr("default=msg_no answer=msg_no"));
  EXPECT_THAT(installerLog(), HasSubstr("/TSLInstaller.pkg"));
}

// No settings file is written, so the check goes to the built-in base.
TEST_F(LauncherProgramTest, MissingSettingsUseTheBuiltInAddress) {
  serveUpdate();
  auto p = start({"Execute"});
  ASSERT_EQ(p->wait(std::chrono::seconds(30)), 0) << p->errors();
  EXPECT_EQ(requestsFor("/builtin/TSLVersion.xpd"), 1u);
}

TEST_F(LauncherProgramTest, SilentCheckAgainstDeadServerEndsWithoutDialog) {
  // refusedPort gives a port where connections are refused, so the check fails at once.
  env["TSL_UPDATE_BASE_URL"] = "http://127.0.0.1:" + std::to_string(TestHttpServer::refusedPort()) + "/";
  // These arguments in place of Execute start a silent check, which ends without a dialog when the
  // server cannot be reached.
  auto p = start({"/ProtocolVersionOfQUEN=3", "/ProtocolVersionOfTSL=3"});
  ASSERT_EQ(p->wait(std::chrono::seconds(20)), 0) << p->errors();
  EXPECT_THAT(dialogs(), IsEmpty());
  EXPECT_EQ(installerLog(), "");
}

TEST_F(LauncherProgramTest, ServerErrorShowsRetryDialogAndRetryChecksAgain) {
  // Each check gets a 404, which brings the server-error dialog with Retry and Cancel.
  server.route("/builtin/TSLVersion.xpd", {.status = 404});
  auto p = start({"Execute"},
                 "answer msg_error_connect_server msg_retry_vb\n"
                 "answer msg_error_connect_server msg_mac_cancel\n"
                 "answer msg_cancel_content_download_conf msg_yes\n");
  ASSERT_EQ(p->wait(std::chrono::seconds(20)), 0) << p->errors();
  auto d = dialogs();
  // Three dialogs: the error, the error again after the retry, and the confirmation after Cancel.
  ASSERT_EQ(d.size(), 3u);
  EXPECT_THAT(d[0], HasSubstr("title=msg_error_connect_server"));
  EXPECT_THAT(d[2], HasSubstr("title=msg_cancel_content_download_conf"));
  EXPECT_THAT(d[2], HasSubstr("default=msg_no answer=msg_yes"));
  // Two requests: one per check.
  EXPECT_EQ(server.requests().size(), 2u);
}

TEST_F(LauncherProgramTest, SecondInstanceEndsWithoutAsking) {
  // The version request is never answered, so the first launcher stays running.
  server.route("/builtin/TSLVersion.xpd", {.neverAnswer = true});
  auto first = start({"Execute"});
  // Waiting for its request makes sure the first launcher is running before the second starts.
  ASSERT_TRUE(server.waitForRequests(1, std::chrono::seconds(10)));
  auto second = start({"Execute"});
  EXPECT_EQ(second->wait(std::chrono::seconds(10)), 0) << second->errors();
  EXPECT_EQ(first->wait(std::chrono::milliseconds(0)), std::nullopt);  // still waiting for its answer
  // The second launcher made no request of its own.
  EXPECT_EQ(server.requests().size(), 1u);
}

// A launcher running on the machine with the built identifier (a user's,
// or another suite's) is none of this one's instances.
TEST_F(LauncherProgramTest, ALauncherWithTheBuiltIdentifierIsNoOtherInstance) {
  // A copy of the built bundle keeps the built identifier.
  const std::string other = tmp / "other/TSLInstallerLauncher.app";
  fs::create_directories(tmp / "other");
  fs::copy(std::string(TSL_BUNDLE_DIR) + "/TSLInstallerLauncher.app", other, fs::copy_options::recursive);
  // Its program is replaced by sleep, so the process carries that identifier but only waits for 60
  // seconds.
  fs::copy_file("/bin/sleep", other + "/Contents/MacOS/TSLInstallerLauncher", fs::copy_options::overwrite_existing);
  // It runs with an empty environment and an output folder of its own.
  ChildProcess running(other + "/Contents/MacOS/TSLInstallerLauncher", {"60"}, {}, tmp.makeDir("other-out"));
  auto processes = platform::makeProcesses();
  // Looks the copy's pid up in the process list and asks whether its bundle identifier is the
  // built one.
  auto seen = [&] {
    for (const auto& p : processes->runningProcesses()) {
      if (p.pid == running.pid()) return p.bundleIdentifier == std::optional<std::string>(kBuiltLauncherIdentifier);
    }
    return false;
  };
  ASSERT_TRUE(seen()) << "the stand-in does not show as a launcher";

  serveUpdate();
  // The launcher from this test's copy has an identifier of its own, so it goes on to the check,
  // the download and the install.
  auto p = start({"Execute"});
  ASSERT_EQ(p->wait(std::chrono::seconds(30)), 0) << p->errors();
  EXPECT_EQ(server.requests().size(), 2u);
  EXPECT_EQ(installerLog(), "open " + privateFolder() + "/TSLInstaller.pkg\n");
}

// Another user may have planted a folder under the copy's name in the shared
// temporary folder: its program is never started; the copy goes into a
// private folder and does the work, the launcher that started it not
// counting as a second instance even while it is still on its way out.
TEST_F(LauncherProgramTest, WithoutArgumentsACopyInAPrivateFolderDoesTheWork) {
  serveUpdate();
  // The planted folder takes the copy's name in this test's TMPDIR.
  const std::string planted = env["TMPDIR"] + "/TSLInstallerLauncher.app";
  const std::string marker = tmp / "planted-ran";
  // writeFile takes a path relative to tmp, so the substring drops tmp's path and its separator;
  // the planted program only leaves a marker when it runs.
  tmp.writeFile(planted.substr(tmp.path().size() + 1) + "/Contents/MacOS/TSLInstallerLauncher",
                "#!/bin/sh\necho ran > '" + marker + "'\n");
  // perms::all (0777) on the program and its folders makes them writable by anyone, like a folder
  // another user left there.
  fs::permissions(planted + "/Contents/MacOS/TSLInstallerLauncher", fs::perms::all);
  // The real Info.plist makes the planted folder look like the launcher's bundle.
  fs::copy_file(bundle + "/Contents/Info.plist", planted + "/Contents/Info.plist");
  for (const auto& dir : {planted, planted + "/Contents", planted + "/Contents/MacOS"}) fs::permissions(dir, fs::perms::all);

  // Started without arguments, the launcher hands the work to a copy and exits.
  auto p = start({});
  ASSERT_EQ(p->wait(std::chrono::seconds(20)), 0) << p->errors();
  // The copy runs detached and goes the whole road.
  for (int i = 0; i < 600 && installerLog().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_THAT(installerLog(), HasSubstr("/TSLInstaller.pkg"));
  EXPECT_EQ(requestsFor("/builtin/TSLVersion.xpd"), 1u);
  // The planted program never ran.
  EXPECT_FALSE(fs::exists(marker));
  // Nothing was copied into the planted folder.
  EXPECT_FALSE(fs::exists(planted + "/TSLInstallerLauncher.app"));
  bool copied = false;
  // Some launcher folder must hold a copy of the bundle under the bundle copy's own name.
  for (const auto& folder : launcherFolders()) {
    copied = copied || fs::exists(folder + "/" + fs::path(bundle).filename().string() + "/Contents/MacOS/TSLInstallerLauncher");
  }
  EXPECT_TRUE(copied);
}

}  // namespace
