/*
 * Drives Downloader against the harness's fake URL loader, with each test acting as the server: it
 * answers the latest transfer with a status and an announced length, feeds data, then finishes,
 * fails or cancels. A fixture records the started, progress and finished notifications into
 * events, so tests check their order alongside the error code. Tests also check the bytes written
 * to the destination and what is left in the temporary folder. Resume data taken from a failed
 * download is handed to a second Downloader to cover a ranged continuation.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "ChildProcess.h"
#include "Downloader.h"
#include "LauncherConstants.h"
#include "LauncherError.h"
#include "LauncherTestKit.h"

using ::testing::ElementsAre;

namespace {

// The downloader over the fake loader: the test plays the server.
class DownloaderTest : public ::testing::Test {
 protected:
  // Each of the three notifications appends to events; progress entries carry progress() times 100
  // cut to an int, so progress() reporting 50 after 2 of 4 bytes gives "progress 5000".
  DownloaderTest() {
    for (const char* name : {launcher::kNotificationDownloadStarted, launcher::kNotificationDownloadProgress,
                             launcher::kNotificationDownloadFinished}) {
      h.notifications.addObserver(this, name, [this](const platform::Notification& n) {
        events.push_back(n.name == launcher::kNotificationDownloadProgress
                             ? "progress " + std::to_string(static_cast<int>(downloader->progress() * 100))
                             : n.name);
      });
    }
  }
  // The observer lambdas capture this, so they are removed before the fixture goes away and the
  // notification center keeps no callback into it.
  ~DownloaderTest() override { h.notifications.removeObserver(this); }

  // Builds the harness in Execute mode, starts the download and runs the loop until idle, so the
  // transfer exists before a test calls transfer().
  Downloader& make() {
    h.make({"Execute"});
    downloader = std::make_unique<Downloader>("http://update.test/img.dmg", h.tmp / "img.dmg", *h.services);
    downloader->start();
    h.loop.runUntilIdle();
    return *downloader;
  }
  // The loader's latest transfer, which each test answers in place of a server.
  platform::FakeUrlLoader::FakeTransfer& transfer() { return h.loader.last(); }

  LauncherHarness h;
  std::unique_ptr<Downloader> downloader;
  std::vector<std::string> events;
};

// Two chunks of 2 bytes against an announced 4 give 50 and then 100, recorded as 5000 and 10000;
// the request carries exactly one header, the User-Agent.
TEST_F(DownloaderTest, AnnouncedLengthReachedIsSuccessWithProgressEndingAt100) {
  auto& d = make();
  transfer().respond(200, 4);
  transfer().data("ab");
  transfer().data("cd");
  transfer().finish();
  EXPECT_EQ(d.error(), kLauncherSuccess);
  EXPECT_THAT(events, ElementsAre("NOTIFICATION_DOWNLOAD_STARTED", "progress 5000", "progress 10000",
                                  "NOTIFICATION_DOWNLOAD_FINISHED"));
  EXPECT_EQ(readWholeFile(h.tmp / "img.dmg"), "abcd");
  ASSERT_EQ(transfer().request.headers.size(), 1u);
  EXPECT_EQ(transfer().request.headers[0], (std::pair<std::string, std::string>{"User-Agent", "TesselDezerudavM/1.0"}));
}

// With length -1 (unannounced) the data still arrives, but no progress is posted, the result is a
// download failure and the destination is never created.
TEST_F(DownloaderTest, UnannouncedLengthFailsWithoutProgressAndLeavesNoFile) {
  auto& d = make();
  transfer().respond(200, -1);
  transfer().data("abcd");
  transfer().finish();
  EXPECT_EQ(d.error(), kLauncherDownloadFailed);
  EXPECT_THAT(events, ElementsAre("NOTIFICATION_DOWNLOAD_STARTED", "NOTIFICATION_DOWNLOAD_FINISHED"));
  EXPECT_FALSE(std::filesystem::exists(h.tmp / "img.dmg"));
}

TEST_F(DownloaderTest, LengthAbove32BitsIsComparedAfterCutting) {
  // 2^32 + 3 announced: cut to 3, so 3 bytes "complete" the transfer.
  auto& d = make();
  transfer().respond(200, (std::int64_t{1} << 32) + 3);
  transfer().data("xyz");
  transfer().finish();
  EXPECT_EQ(d.error(), kLauncherSuccess);
}

// The 302's announced 10 bytes stop counting once the 200 arrives; only the 2 bytes after it
// count, and only they reach the file.
TEST_F(DownloaderTest, ARedirectRestartsTheCount) {
  auto& d = make();
  transfer().respond(302, 10);
  transfer().respond(200, 2);
  transfer().data("ok");
  transfer().finish();
  EXPECT_EQ(d.error(), kLauncherSuccess);
  EXPECT_EQ(readWholeFile(h.tmp / "img.dmg"), "ok");
}

// Pairs a loader error code with the launcher error the download must end with.
struct FailCase {
  int urlError;
  int code;
};

class DownloaderFailTest : public DownloaderTest, public ::testing::WithParamInterface<FailCase> {};

// Failing after 7 of 100 bytes must still end with FINISHED as the last event, leave no
// destination file and leave the tmp subfolder empty, so partial data is removed.
TEST_P(DownloaderFailTest, FailureCodes) {
  auto& d = make();
  transfer().respond(200, 100);
  transfer().data("partial");
  transfer().fail(GetParam().urlError);
  EXPECT_EQ(d.error(), GetParam().code);
  EXPECT_EQ(events.back(), "NOTIFICATION_DOWNLOAD_FINISHED");
  EXPECT_FALSE(std::filesystem::exists(h.tmp / "img.dmg"));
  EXPECT_TRUE(std::filesystem::is_empty(h.tmp.path() + "/tmp"));
}

// A refused connection and a timeout count as an unreachable server; a lost connection and an
// unknown error count as a plain download failure.
INSTANTIATE_TEST_SUITE_P(Launcher, DownloaderFailTest,
                         ::testing::Values(FailCase{platform::urlerror::kCannotConnectToHost, kLauncherDownloadServerUnreachable},
                                           FailCase{platform::urlerror::kTimedOut, kLauncherDownloadServerUnreachable},
                                           FailCase{platform::urlerror::kNetworkConnectionLost, kLauncherDownloadFailed},
                                           FailCase{platform::urlerror::kUnknown, kLauncherDownloadFailed}));

// A second cancel, and data or finish arriving after the first cancel, add no second FINISHED and
// leave no file.
TEST_F(DownloaderTest, CancelEndsOnceWithNineAndNothingFollows) {
  auto& d = make();
  transfer().respond(200, 100);
  transfer().data("abc");
  d.cancel();
  d.cancel();
  transfer().data("more");
  transfer().finish();
  EXPECT_EQ(d.error(), kLauncherCancelled);
  EXPECT_EQ(std::count(events.begin(), events.end(), "NOTIFICATION_DOWNLOAD_FINISHED"), 1);
  EXPECT_FALSE(std::filesystem::exists(h.tmp / "img.dmg"));
}

// Once the download has finished, cancel keeps the success code and posts nothing more.
TEST_F(DownloaderTest, CancelAfterTheEndChangesNothing) {
  auto& d = make();
  transfer().respond(200, 1);
  transfer().data("a");
  transfer().finish();
  d.cancel();
  EXPECT_EQ(d.error(), kLauncherSuccess);
  EXPECT_EQ(std::count(events.begin(), events.end(), "NOTIFICATION_DOWNLOAD_FINISHED"), 1);
}

// With the loader refusing to create a transfer, start() fails at once: FINISHED is posted without
// STARTED before the loop runs, and running the loop afterwards adds no event.
TEST_F(DownloaderTest, TransferThatCannotBeCreatedFailsAtOnce) {
  h.make({"Execute"});
  h.loader.refuseToCreate(true);
  downloader = std::make_unique<Downloader>("http://update.test/img.dmg", h.tmp / "img.dmg", *h.services);
  downloader->start();
  EXPECT_EQ(downloader->error(), kLauncherDownloadFailed);
  EXPECT_THAT(events, ElementsAre("NOTIFICATION_DOWNLOAD_FINISHED"));
  h.loop.runUntilIdle();
  EXPECT_EQ(events.size(), 1u);
}

}  // namespace

namespace {

// A first download fails after 4 of 10 bytes and leaves resume data for those 4 bytes. A second
// Downloader resumes with it and gets a 206 for bytes 4-9, but only 2 of the 6 bytes arrive before
// finish. That short end is a failure: there is no destination, no file in the temporary folder
// whose name holds img.dmg, and no resume data left to take.
TEST_F(DownloaderTest, ResumedTransferEndingShortIsAFailureThatKeepsNothing) {
  auto& first = make();
  platform::UrlResponse whole;
  whole.statusCode = 200;
  whole.expectedContentLength = 10;
  whole.headers = {{"Last-Modified", "Mon, 03 Jun 2024 10:00:00 GMT"}};
  transfer().respondWith(whole);
  transfer().data("abcd");
  transfer().fail(platform::urlerror::kNetworkConnectionLost);
  ASSERT_EQ(first.error(), kLauncherDownloadFailed);
  auto resume = first.takeResumeData();
  ASSERT_TRUE(resume);
  EXPECT_EQ(resume->received(), 4u);

  downloader = std::make_unique<Downloader>("http://update.test/img.dmg", h.tmp / "img.dmg", *h.services);
  downloader->setResumeData(std::move(resume));
  downloader->start();
  h.loop.runUntilIdle();
  platform::UrlResponse rest;
  rest.statusCode = 206;
  rest.expectedContentLength = 6;
  rest.headers = {{"Content-Range", "bytes 4-9/10"}};
  transfer().respondWith(rest);
  transfer().data("ef");  // the connection ends early, yet in order
  transfer().finish();
  EXPECT_EQ(downloader->error(), kLauncherDownloadFailed);
  EXPECT_FALSE(std::filesystem::exists(h.tmp / "img.dmg"));
  for (const auto& e : std::filesystem::directory_iterator(h.tmp.path())) {
    EXPECT_EQ(e.path().string().find("img.dmg"), std::string::npos) << e.path();
  }
  EXPECT_FALSE(downloader->takeResumeData());
}

}  // namespace
