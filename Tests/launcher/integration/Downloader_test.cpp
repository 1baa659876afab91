#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "ChildProcess.h"
#include "Downloader.h"
#include "FakeAppLookup.h"
#include "FakeApplication.h"
#include "FakeLoginItems.h"
#include "FakePreferences.h"
#include "FakeStandardFolders.h"
#include "FakeProcesses.h"
#include "FakeSystemInfo.h"
#include "FakeWorkspace.h"
#include "LauncherConstants.h"
#include "LauncherError.h"
#include "RunLoopDriver.h"
#include "TempDir.h"
#include "TestHttpServer.h"
#include "platform/ScriptedUi.h"
#include "platform/Services.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The downloader on the real run loop and URL loader against a local server.
class DownloaderIntegrationTest : public ::testing::Test {
 protected:
  DownloaderIntegrationTest() {
    for (const char* name : {launcher::kNotificationDownloadStarted, launcher::kNotificationDownloadProgress,
                             launcher::kNotificationDownloadFinished}) {
      notifications.addObserver(this, name, [this, name](const platform::Notification&) {
        if (std::string(name) == launcher::kNotificationDownloadProgress) {
          progress.push_back(downloader->progress());
        } else if (std::string(name) == launcher::kNotificationDownloadFinished) {
          ++finished;
        } else {
          ++started;
        }
      });
    }
  }

  Downloader& download(const std::string& url, std::chrono::milliseconds timeout = 30s) {
    downloader = std::make_unique<Downloader>(url, destination, services);
    downloader->setTimeout(timeout);
    downloader->start();
    return *downloader;
  }
  bool runUntilFinished() {
    return runUntil(*loop, [&] { return finished > 0; }, 30s);
  }
  // Nothing but the destination (if anything) is left in the folder.
  bool onlyDestinationLeft() const {
    for (const auto& e : fs::directory_iterator(tmp.path())) {
      if (e.path() != destination) return false;
    }
    return true;
  }

  TempDir tmp;
  std::string destination = tmp / "TSLInstaller.dmg";
  TestHttpServer server;
  platform::Environment env;
  std::unique_ptr<platform::RunLoop> loop = platform::makeRunLoop();
  platform::NotificationCenter notifications;
  std::unique_ptr<platform::UrlLoader> loader = platform::makeUrlLoader(*loop, env);
  platform::ScriptedUi ui{*loop, "", ""};
  platform::FakeProcesses processes;
  platform::FakeAppLookup apps;
  platform::FakeSystemInfo system;
  platform::FakeApplication app{*loop};
  platform::FakePreferences preferences;
  platform::FakeWorkspace workspace;
  platform::FakeStandardFolders folders;
  platform::FakeLoginItems loginItems;
  platform::Services services{env, *loop, notifications, *loader, ui, processes, apps, system, app, preferences, workspace,
                              folders, loginItems};
  std::unique_ptr<Downloader> downloader;
  std::vector<float> progress;
  int started = 0;
  int finished = 0;
};

TEST_F(DownloaderIntegrationTest, CompleteBodyIsSuccessWithProgressEndingAt100) {
  constexpr std::uint64_t kSize = 5u << 20;
  server.route("/img", {.streamedBody = TestHttpServer::generatedBody(kSize)});
  auto& d = download(server.url("/img"));
  ASSERT_TRUE(runUntilFinished());
  EXPECT_EQ(d.error(), kLauncherSuccess);
  EXPECT_EQ(started, 1);
  EXPECT_EQ(finished, 1);
  ASSERT_FALSE(progress.empty());
  EXPECT_FLOAT_EQ(progress.back(), 100.0f);
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  EXPECT_EQ(fs::file_size(destination), kSize);
  std::string body = readWholeFile(destination);
  bool same = true;
  for (std::size_t i = 0; i < body.size() && same; i += 4093) {
    same = static_cast<std::uint8_t>(body[i]) == TestHttpServer::generatedByte(i);
  }
  EXPECT_TRUE(same);
  EXPECT_TRUE(onlyDestinationLeft());
  EXPECT_EQ(server.requests().at(0).header("User-Agent"), "TesselDezerudavM/1.0");
}

TEST_F(DownloaderIntegrationTest, ExistingDestinationIsOverwritten) {
  tmp.writeFile("TSLInstaller.dmg", std::string(100000, 'o'));
  server.route("/img", {.body = "new image"});
  auto& d = download(server.url("/img"));
  ASSERT_TRUE(runUntilFinished());
  EXPECT_EQ(d.error(), kLauncherSuccess);
  EXPECT_EQ(readWholeFile(destination), "new image");
}

struct FailureCase {
  const char* name;
  TestHttpServer::Response response;
  int error;
  bool progressExpected;
};

class DownloaderFailureTest : public DownloaderIntegrationTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(DownloaderFailureTest, EndsOnceWithTheCodeAndNoFile) {
  server.route("/img", GetParam().response);
  auto& d = download(server.url("/img"), 700ms);
  ASSERT_TRUE(runUntilFinished());
  EXPECT_EQ(d.error(), GetParam().error);
  EXPECT_EQ(finished, 1);
  EXPECT_EQ(!progress.empty(), GetParam().progressExpected);
  EXPECT_FALSE(fs::exists(destination));
  EXPECT_TRUE(fs::is_empty(tmp.path())) << "a partial file was left";
}

INSTANTIATE_TEST_SUITE_P(
    Launcher, DownloaderFailureTest,
    ::testing::Values(
        FailureCase{"ServerClosesEarly", {.body = std::string(200000, 'x'), .closeAfterBytes = 50000},
                    kLauncherDownloadFailed, true},
        FailureCase{"NoContentLength", {.body = std::string(1000, 'x'), .contentLength = false},
                    kLauncherDownloadFailed, false},
        FailureCase{"Stalls", {.body = std::string(100, 'x'), .chunkDelay = 5s, .chunkSize = 10},
                    kLauncherDownloadServerUnreachable, true},
        FailureCase{"NeverAnswers", {.neverAnswer = true}, kLauncherDownloadServerUnreachable, false}),
    [](const auto& info) { return info.param.name; });

TEST_F(DownloaderIntegrationTest, RefusedConnectionIsUnreachable) {
  auto& d = download("http://127.0.0.1:" + std::to_string(TestHttpServer::refusedPort()) + "/img");
  ASSERT_TRUE(runUntilFinished());
  EXPECT_EQ(d.error(), kLauncherDownloadServerUnreachable);
  EXPECT_EQ(started, 1);
  EXPECT_FALSE(fs::exists(destination));
}

TEST_F(DownloaderIntegrationTest, CancelMidTransferEndsExactlyOnceWithNine) {
  server.route("/img", {.streamedBody = TestHttpServer::generatedBody(64u << 20),
                        .chunkDelay = 5ms,
                        .chunkSize = 65536});
  notifications.addObserver(&server, launcher::kNotificationDownloadProgress, [&](const platform::Notification&) {
    if (downloader->progress() > 1.0f) downloader->cancel();
  });
  auto& d = download(server.url("/img"));
  ASSERT_TRUE(runUntilFinished());
  // Whatever was still under way must not end it a second time.
  runUntil(*loop, [] { return false; }, 300ms);
  EXPECT_EQ(d.error(), kLauncherCancelled);
  EXPECT_EQ(finished, 1);
  EXPECT_FALSE(fs::exists(destination));
  EXPECT_TRUE(fs::is_empty(tmp.path()));
  notifications.removeObserver(&server);
}

}  // namespace
