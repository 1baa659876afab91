/*
 * Runs VersionChecker against a local HTTP server through the real run loop and URL loader, while
 * the system release and the services the checker does not use are fakes. The fixture registers
 * one observer for the completion notification that counts completions and keeps the sender. Each
 * test routes a response on the server and calls check(), which makes a new checker, sets the
 * device protocol, installed version and timeout, starts downloadAndParse and drives the loop
 * until a completion arrives. Results are then read from error(), hasNewVersion() and
 * appDownloadURL(), and from the requests the server recorded.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "FakeAppLookup.h"
#include "FakeApplication.h"
#include "FakeLoginItems.h"
#include "FakePreferences.h"
#include "FakeStandardFolders.h"
#include "FakeProcesses.h"
#include "FakeWorkspace.h"
#include "FakeSystemInfo.h"
#include "LauncherConstants.h"
#include "LauncherError.h"
#include "RunLoopDriver.h"
#include "TestHttpServer.h"
#include "VersionChecker.h"
#include "platform/ScriptedUi.h"
#include "platform/Services.h"

using ::testing::HasSubstr;

namespace {

const std::string kVersionFile =
    "# published versions\n"
    "[TSLINST2]\n"
    "[TSLINST2/mac10.5]\n"
    "C2_URI=http://127.0.0.1/img/TSLInstaller-105.dmg\n"
    "C2_ProtocolVersion=1\n"
    "C2_ProductVersionMin=2.0\n"
    "[TSLINST2/mac10.6]\n"
    "C2_URI=http://127.0.0.1/img/TSLInstaller.dmg?build=7\n"
    "C2_ProtocolVersion=1\n"
    "C2_ProductVersionMin=3.1.0.0\n";

// The real run loop and URL loader against a local server; the system
// release and everything the checker does not touch are fakes.
class VersionCheckerTest : public ::testing::Test {
 protected:
  // The loader needs the run loop, which is declared, and therefore built, before `loader`.
  VersionCheckerTest() : loader(platform::makeUrlLoader(*loop, env)) {
    // Registered in the constructor so that a completion posted before downloadAndParse returns is
    // counted too, as RequestThatCannotBeMadeReportsBeforeReturning needs.
    notifications.addObserver(this, launcher::kNotificationVersionCheckCompleted,
                              [this](const platform::Notification& n) {
                                ++completions;
                                sender = n.object;
                              });
  }

  // Runs one check of `path` on the local server; answers the checker.
  VersionChecker& check(const std::string& target, std::optional<std::string> device = "1",
                        std::optional<std::string> installed = "3.0",
                        std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    // Each call replaces the previous checker.
    checker = std::make_unique<VersionChecker>(server.url(target), services);
    checker->setProtocolVersionOfQuen(device);
    checker->setLocalTSLVersion(installed);
    checker->setTimeout(timeout);
    checker->downloadAndParse();
    // This 20 s limit on driving the loop is separate from the checker's own timeout; EXPECT
    // rather than ASSERT so the checker's state is still returned and checked.
    EXPECT_TRUE(runUntil(*loop, [&] { return completions > 0; }, std::chrono::seconds(20)));
    return *checker;
  }

  TestHttpServer server;
  platform::Environment env;
  std::unique_ptr<platform::RunLoop> loop = platform::makeRunLoop();
  platform::NotificationCenter notifications;
  std::unique_ptr<platform::UrlLoader> loader;
  platform::ScriptedUi ui{*loop, "", ""};
  platform::FakeProcesses processes;
  platform::FakeAppLookup apps;
  platform::FakeSystemInfo system{platform::SystemRelease{10, 6}};
  platform::FakeApplication app{*loop};
  platform::FakePreferences preferences;
  platform::FakeWorkspace workspace;
  platform::FakeStandardFolders folders;
  platform::FakeLoginItems loginItems;
  platform::Services services{env, *loop, notifications, *loader, ui, processes, apps, system, app, preferences, workspace,
                              folders, loginItems};
  std::unique_ptr<VersionChecker> checker;
  int completions = 0;
  const void* sender = nullptr;
};

// Exactly one request: a GET with no body and a fixed User-Agent, and exactly one completion whose
// sender is the checker itself.
TEST_F(VersionCheckerTest, ValidFileOffersTheUpdateWithOneFixedRequest) {
  server.route("/tsl/TSLVersion.xpd", {.body = kVersionFile});
  auto& c = check("/tsl/TSLVersion.xpd");
  EXPECT_EQ(c.error(), kLauncherSuccess);
  EXPECT_TRUE(c.hasNewVersion());
  EXPECT_EQ(c.appDownloadURL(), "http://127.0.0.1/img/TSLInstaller.dmg?build=7");
  EXPECT_EQ(completions, 1);
  EXPECT_EQ(sender, &c);
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/tsl/TSLVersion.xpd");
  EXPECT_EQ(requests[0].header("User-Agent"), "TesselDezerudavM/1.0");
  EXPECT_EQ(requests[0].body, "");
}

TEST_F(VersionCheckerTest, InstalledVersionAtMinimumGetsNoUpdateButAnAddress) {
  server.route("/v", {.body = kVersionFile});
  auto& c = check("/v", "1", "3.1");
  EXPECT_EQ(c.error(), kLauncherSuccess);
  EXPECT_FALSE(c.hasNewVersion());
  EXPECT_TRUE(c.appDownloadURL().has_value());
}

// Without a device protocol version the update is offered even over installed 99.0.
TEST_F(VersionCheckerTest, NoDeviceVersionAlwaysOffers) {
  server.route("/v", {.body = kVersionFile});
  EXPECT_TRUE(check("/v", std::nullopt, "99.0").hasNewVersion());
}

// With nothing installed, the version counts as zero, which is below 3.1.0.0.
TEST_F(VersionCheckerTest, NoInstalledApplicationCountsAsZero) {
  server.route("/v", {.body = kVersionFile});
  EXPECT_TRUE(check("/v", "1", std::nullopt).hasNewVersion());
}

// The 302 body begins with the section line but must not be parsed; only the final response's body
// decides, after two requests.
TEST_F(VersionCheckerTest, RedirectCountsOnlyTheFinalResponse) {
  server.route("/final", {.body = kVersionFile});
  server.route("/start", {.status = 302, .headers = {{"Location", "/final"}}, .body = "[TSLINST2]\nmoved\n"});
  auto& c = check("/start");
  EXPECT_EQ(c.error(), kLauncherSuccess);
  EXPECT_TRUE(c.hasNewVersion());
  EXPECT_EQ(server.requests().size(), 2u);
}

// The final response's failing status, not the redirect, decides the code.
TEST_F(VersionCheckerTest, RedirectToMissingFileIsStatusError) {
  server.redirect("/start", "/gone");
  EXPECT_EQ(check("/start").error(), kLauncherServerUnreachable);
}

// One failing response and the error code it must end in; `name` names the instantiated test.
struct FailureCase {
  const char* name;
  TestHttpServer::Response response;
  int error;
};

class VersionCheckerFailureTest : public VersionCheckerTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(VersionCheckerFailureTest, EndsWithTheCode) {
  server.route("/v", GetParam().response);
  auto& c = check("/v");
  EXPECT_EQ(c.error(), GetParam().error);
  EXPECT_FALSE(c.hasNewVersion());
  EXPECT_EQ(completions, 1);
}

// A 404 carrying a valid file is still unreachable, so the status is checked before the body. A
// body cut after 20 bytes is a failed request, not an unusable file. A streamed body of 5u << 20 =
// 5,242,880 bytes is refused as unusable.
INSTANTIATE_TEST_SUITE_P(
    Launcher, VersionCheckerFailureTest,
    ::testing::Values(
        FailureCase{"NotFound", {.status = 404, .body = kVersionFile}, kLauncherServerUnreachable},
        FailureCase{"ServerError", {.status = 500}, kLauncherServerUnreachable},
        FailureCase{"NoSection", {.body = "TSLINST2\nC2_URI=x\n"}, kLauncherVersionFileUnusable},
        FailureCase{"EmptyBody", {.body = ""}, kLauncherVersionFileUnusable},
        FailureCase{"NoEntryForRelease", {.body = "[TSLINST2]\n[TSLINST2/mac10.7]\nC2_URI=http://x/\n"},
                    kLauncherNoEntryForSystem},
        FailureCase{"DroppedMidBody", {.body = kVersionFile, .closeAfterBytes = 20}, kLauncherVersionRequestFailed},
        FailureCase{"HugeBody", {.streamedBody = TestHttpServer::generatedBody(5u << 20)}, kLauncherVersionFileUnusable}),
    [](const auto& info) { return info.param.name; });

// A port on which the connection is refused gives the same code as a bad status.
TEST_F(VersionCheckerTest, RefusedConnectionIsUnreachable) {
  checker = std::make_unique<VersionChecker>(
      "http://127.0.0.1:" + std::to_string(TestHttpServer::refusedPort()) + "/TSLVersion.xpd", services);
  checker->downloadAndParse();
  ASSERT_TRUE(runUntil(*loop, [&] { return completions > 0; }));
  EXPECT_EQ(checker->error(), kLauncherServerUnreachable);
}

// The server never answers; with an 800 ms timeout the checker must give up as unreachable, and
// not before 800 ms have passed.
TEST_F(VersionCheckerTest, SilentServerTimesOut) {
  server.route("/v", {.neverAnswer = true});
  auto started = std::chrono::steady_clock::now();
  auto& c = check("/v", "1", "3.0", std::chrono::milliseconds(800));
  EXPECT_EQ(c.error(), kLauncherServerUnreachable);
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(800));
}

// Without a readable system release no entry can be chosen, and this is reported as an unusable
// file rather than a missing entry.
TEST_F(VersionCheckerTest, UnreadableSystemReleaseMakesTheFileUnusable) {
  system.setRelease(std::nullopt);
  server.route("/v", {.body = kVersionFile});
  EXPECT_EQ(check("/v").error(), kLauncherVersionFileUnusable);
}

// A request that cannot even be made completes before downloadAndParse returns: the count is
// already 1 without the loop being run.
TEST_F(VersionCheckerTest, RequestThatCannotBeMadeReportsBeforeReturning) {
  checker = std::make_unique<VersionChecker>("not a url", services);
  checker->downloadAndParse();
  EXPECT_EQ(completions, 1);
  EXPECT_EQ(checker->error(), kLauncherVersionRequestFailed);
}

}  // namespace
