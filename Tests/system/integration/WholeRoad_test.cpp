// One update, the whole road, with every deliverable running for real on
// this machine: the installed application asks the launcher for an update
// from a local HTTPS update server; the launcher downloads, verifies and
// hands the package to the installer program; the preparing pane waits for
// the application to quit; the new version is installed and started by the
// post-install plug-in; it starts the watcher, is killed during an
// analysis and relaunched with the path; then it obtains a ticket from a
// local HTTPS authentication server through the authentication library.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "ChildProcess.h"
#include "DemoAppLog.h"
#include "DemoImages.h"
#include "LauncherBundleCopy.h"
#include "Eventually.h"
#include "PrivateSessionBus.h"
#include "ScriptedProgram.h"
#include "TempDir.h"
#include "TestHttpsServer.h"

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::HasSubstr;

namespace {

using namespace std::chrono_literals;

std::string versionOf(const std::string& bundle) {
  std::string plist = readWholeFile(bundle + "/Contents/Info.plist");
  auto key = plist.find("CFBundleShortVersionString");
  if (key == std::string::npos) return "";
  auto open = plist.find("<string>", key) + 8;
  return plist.substr(open, plist.find("</string>", open) - open);
}

class WholeRoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) ::unsetenv(name);
    env = scriptedProgramEnvironment(tmp);
    apps = env["TSL_APPLICATIONS_PATH"];
    installed = apps + "/Tessel Dezerudav.app";
    installOldVersion();

    // A launcher bundle with an identifier of its own, so that launchers of
    // other tests running meanwhile do not count as another instance.
    launcherBundle = copyLauncherBundle(tmp);

    // The update server: https://127.0.0.1:PORT/, its certificate checked.
    update.server().route("/tsl/module/mac/TSLVersion.xpd",
                          {.body = "[TSLINST2]\r\n[TSLINST2/mac10.5]\r\nC2_URI=" + update.url("/img/TSLInstaller.dmg") +
                                   "\r\nC2_ProtocolVersion=1\r\nC2_ProductVersionMin=2.0\r\n"});
    update.server().route("/img/TSLInstaller.dmg", {.body = DemoImages::get().read("TSLInstaller.dmg")});
    tmp.writeFile("home/.local/share/Orvo Corporation/Tessel Dezerudav/{9C050A39-A96B-4f3f-B880-41DD07C43F6B}.tsls",
                  "Update=" + update.url("/tsl/module/mac/") + "\r\n");
    auth.server().route("/qn/auth", {.headers = {{"X-QN-Status", "OK"}}, .body = "ROAD-TICKET-42"});
    // One trust file for both servers' test authorities.
    std::string trust = tmp.writeFile("trust.pem", readWholeFile(update.caFile()) + readWholeFile(auth.caFile()));

    env.insert({{"XDG_DATA_HOME", tmp / "home/.local/share"},
                {"TSL_SYSTEM_RELEASE", "10.6"},
                {"TSL_CA_FILE", trust},
                {"TSL_TOOLS_DIR", TSL_LIBEXEC_DIR},
                {"TSL_MOUNT_ROOT", tmp / "Volumes"},
                {"TSL_CODESIGN_ANCHORS", DemoImages::get().path("certs/anchor.pem")},
                {"TSL_INSTALLER", TSL_LIBEXEC_DIR "/installer"},
                {"TSL_URL_TIMEOUT_MS", "10000"},
                {"DBUS_SESSION_BUS_ADDRESS", sessionBus.address()},
                {"TSL_DEMO_APP_LOG", tmp / "app.log"},
                {"TSL_DEMO_APP_WATCHER", std::string(TSL_BUNDLE_DIR) + "/TSLWatcher.app/Contents/MacOS/TSLWatcher"},
                {"TSL_DEMO_APP_CONTROL_DIR", tmp.makeDir("control")},
                {"TSL_DEMO_APP_LINGER", "120"},
                {"TSL_DEMO_APP_LAUNCHER", launcherBundle + "/Contents/MacOS/TSLInstallerLauncher"},
                {"TSL_DEMO_APP_QNLIB", QN_LIBRARY},
                {"TSL_QN_URL_PREFIX", "https://auth."},
                {"TSL_QN_URL_SUFFIX", ".example.test/qn/auth"},
                {"TSL_QN_CONNECT_TO", auth.connectTo()},
                {"TSL_QN_ROUTE_TABLE", tmp.writeFile("route",
                                                     "Iface\tDestination\tGateway\tFlags\tRefCnt\tUse\tMetric\tMask\n"
                                                     "eth0\t00000000\t0102A8C0\t0003\t0\t0\t100\t00000000\n")},
                {"TSL_QN_MACHINE_ID_FILE", tmp.writeFile("machine-id", "0123456789abcdef0123456789abcdef\n")}});
  }

  void TearDown() override {
    for (pid_t pid : appLog.starts()) ::kill(pid, SIGKILL);
    // Watchers end with their application; give them a moment, then make sure.
    std::this_thread::sleep_for(200ms);
    for (const auto& entry : fs::directory_iterator("/proc")) {
      std::string exe;
      std::error_code ec;
      exe = fs::read_symlink(entry.path() / "exe", ec).string();
      if (!ec && exe.find("TSLWatcher") != std::string::npos) {
        std::string environ = readWholeFile((entry.path() / "environ").string());
        if (environ.find(sessionBus.address()) != std::string::npos) ::kill(std::stoi(entry.path().filename()), SIGKILL);
      }
    }
  }

  void installOldVersion() {
    fs::copy(std::string(TSL_BUNDLE_DIR) + "/Tessel Dezerudav.app", installed, fs::copy_options::recursive);
    std::string plist = readWholeFile(installed + "/Contents/Info.plist");
    auto key = plist.find("CFBundleShortVersionString");
    auto open = plist.find("<string>", key) + 8;
    plist.replace(open, plist.find("</string>", open) - open, "1.2.0.0");
    std::ofstream(installed + "/Contents/Info.plist", std::ios::trunc) << plist;
  }

  std::vector<std::string> transcript(const char* prefix) const { return transcriptLines(tmp, prefix); }

  PrivateSessionBus sessionBus;
  TempDir tmp;
  TestHttpsServer update{"127.0.0.1"};
  TestHttpsServer auth;
  std::map<std::string, std::string> env;
  std::string apps, installed, launcherBundle;
  DemoAppLog appLog{tmp / "app.log", tmp / "control"};
};

TEST_F(WholeRoadTest, UpdateInstallWatchRelaunchAndTicket) {
  // The launcher is asked (equal protocol versions) and agrees; the
  // installer's Continue is refused while the application runs, and pressed
  // again once it has quit; then the remaining panes.
  std::string quitFlag = tmp / "application-quit";
  tmp.writeFile("script", "answer msg_new_version_tsl msg_yes\n"
                          "press continue\npress continue\nawait " + quitFlag +
                          "\npress continue\npress continue\npress continue\npress continue\npress continue\n");

  // 1. The installed application, version 1.2.0.0, starts with its watcher.
  ChildProcess oldApp(installed + "/Contents/MacOS/TesselDezerudav", {}, env, tmp / "out");
  pid_t oldPid = appLog.awaitInstance(0);
  ASSERT_NE(oldPid, 0) << testing::PrintToString(appLog.lines());
  EXPECT_TRUE(appLog.has("pid=" + std::to_string(oldPid) + " watcher ready"));

  // 2. It starts the launcher; the launcher checks, downloads over HTTPS,
  //    verifies and opens the package with the installer program.
  appLog.command(oldPid, "update");
  ASSERT_TRUE(appLog.awaitLine(oldPid, "update started"));
  ASSERT_TRUE(eventually([&] { return !transcript("sheet ").empty(); }, 60s))
      << readWholeFile(tmp / "transcript");
  auto requests = update.server().requests();
  ASSERT_GE(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/tsl/module/mac/TSLVersion.xpd");
  EXPECT_EQ(requests[1].target, "/img/TSLInstaller.dmg");
  EXPECT_THAT(readWholeFile(tmp / "prefs/jp.co.orvo.TesselDezerudav.plist"), HasSubstr("<key>ConsoleInfo/info_27</key>"));

  // 3. The preparing pane refuses while the application runs.
  EXPECT_THAT(transcript("sheet ")[0], HasSubstr("title=msg_error_install_quit_tsl"));
  EXPECT_EQ(versionOf(installed), "1.2.0.0");
  appLog.command(oldPid, "quit");
  ASSERT_EQ(oldApp.wait(10s), 0);
  tmp.writeFile("application-quit", "");

  // 4. The new version is installed and started by the post-install pane,
  //    and stays started at each login.
  pid_t newPid = appLog.awaitInstance(1);
  ASSERT_NE(newPid, 0) << testing::PrintToString(appLog.lines()) << readWholeFile(tmp / "transcript");
  EXPECT_EQ(versionOf(installed), "2.5.0.0");
  EXPECT_EQ(fs::canonical(appLog.executableOf(newPid)), fs::canonical(installed + "/Contents/MacOS/TesselDezerudav"));
  EXPECT_THAT(appLog.lines(), Contains("started pid=" + std::to_string(newPid) + " exe=" +
                                       appLog.executableOf(newPid) + " args="));  // an update: no arguments
  int autostart = 0;
  for (const auto& entry : fs::directory_iterator(env["TSL_AUTOSTART_DIR"])) {
    ++autostart;
    EXPECT_THAT(readWholeFile(entry.path().string()), HasSubstr("Tessel Dezerudav.app"));
  }
  EXPECT_EQ(autostart, 1);
  EXPECT_TRUE(appLog.has("pid=" + std::to_string(newPid) + " watcher ready"));

  // 5. Killed during an analysis, it is relaunched with the path.
  appLog.command(newPid, "start /data/movies/road.mp4");
  ASSERT_TRUE(appLog.awaitLine(newPid, "started /data/movies/road.mp4"));
  ::kill(newPid, SIGKILL);
  pid_t relaunched = appLog.awaitInstance(2);
  ASSERT_NE(relaunched, 0) << testing::PrintToString(appLog.lines());
  appLog.command(relaunched, "ask");
  ASSERT_TRUE(appLog.awaitLine(relaunched, "broken-file /data/movies/road.mp4"));

  // 6. It obtains a ticket through the authentication library.
  appLog.command(relaunched, "ticket road@example.org secret");
  ASSERT_TRUE(appLog.awaitLine(relaunched, "ticket result=0x00000000 status=OK length=14 ticket=ROAD-TICKET-42"))
      << testing::PrintToString(appLog.lines());
  auto authRequests = auth.server().requests();
  ASSERT_EQ(authRequests.size(), 1u);
  EXPECT_THAT(authRequests[0].body, HasSubstr("loginid=road%40example.org"));
  EXPECT_THAT(authRequests[0].body,
              HasSubstr("deviceid=00000001004000038800000000000000c90c77cbdc4a46e584c88eb35ef2600b&"));

  // Nothing of the road was left mounted.
  for (const auto& e : fs::recursive_directory_iterator(tmp / "Volumes")) EXPECT_TRUE(e.is_directory()) << e.path();
  appLog.command(relaunched, "quit");
  EXPECT_EQ(appLog.starts().size(), 3u);
}

}  // namespace
