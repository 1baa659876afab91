/*
 * Drives the downloader on the real run loop and URL loader against a local HTTP server: whole
 * downloads, failures, a refused connection, cancelling, and retries that resume from or discard a
 * cut-off first answer. The fixture counts the started and finished notifications and records the
 * progress value at each progress notification; every test waits on the finished count. Resume
 * tests cut the first answer after kCut body bytes, route later requests through a per-case
 * handler, and then check the retry's Range and If-Range headers, that the file is one whole
 * version, and that nothing else is left in the folder.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>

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
  // Observers are registered for the fixture's whole life, so a progress notification must only
  // arrive once downloader is set.
  DownloaderIntegrationTest() {
    for (const char* name : {launcher::kNotificationDownloadStarted, launcher::kNotificationDownloadProgress,
                             launcher::kNotificationDownloadFinished}) {
      notifications.addObserver(this, name, [this, name](const platform::Notification&) {
        if (std::string(name) == launcher::kNotificationDownloadProgress) {
          // The value is read when the notification is handled, so the vector holds progress in
          // the order seen; tests expect it sorted and, on success, ending at 100.
          progress.push_back(downloader->progress());
        } else if (std::string(name) == launcher::kNotificationDownloadFinished) {
          ++finished;
        } else {
          ++started;
        }
      });
    }
  }

  // Each call replaces any earlier downloader; the counters and the progress record are not reset
  // here.
  Downloader& download(const std::string& url, std::chrono::milliseconds timeout = 30s) {
    downloader = std::make_unique<Downloader>(url, destination, services);
    downloader->setTimeout(timeout);
    downloader->start();
    return *downloader;
  }
  bool runUntilFinished() {
    // Waits on the loop for at most 30 s until a finished notification has been counted.
    return runUntil(*loop, [&] { return finished > 0; }, 30s);
  }
  // Nothing but the destination (if anything) is left in the folder.
  bool onlyDestinationLeft() const {
    // Any partial or temporary file beside the destination makes this false; an empty folder
    // counts as true.
    for (const auto& e : fs::directory_iterator(tmp.path())) {
      if (e.path() != destination) return false;
    }
    return true;
  }

  TempDir tmp;
  // Built from tmp, so tmp must stay declared before it: members initialise in declaration order.
  std::string destination = tmp / "TSLInstaller.dmg";
  TestHttpServer server;
  platform::Environment env;
  std::unique_ptr<platform::RunLoop> loop = platform::makeRunLoop();
  platform::NotificationCenter notifications;
  // The loader and every service below take *loop, so loop must be declared above them.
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
  // Refers to every service above it, so it is declared after all of them.
  platform::Services services{env, *loop, notifications, *loader, ui, processes, apps, system, app, preferences, workspace,
                              folders, loginItems};
  // Declared after services, so it is destroyed before any of them.
  std::unique_ptr<Downloader> downloader;
  std::vector<float> progress;
  int started = 0;
  int finished = 0;
};

TEST_F(DownloaderIntegrationTest, CompleteBodyIsSuccessWithProgressEndingAt100) {
  // 5 MiB, so the body arrives over many reads and several progress notifications.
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
  // Steps of 4093 compare about 1281 positions of the 5 MiB file with the generated pattern rather
  // than every byte.
  for (std::size_t i = 0; i < body.size() && same; i += 4093) {
    same = static_cast<std::uint8_t>(body[i]) == TestHttpServer::generatedByte(i);
  }
  EXPECT_TRUE(same);
  EXPECT_TRUE(onlyDestinationLeft());
  EXPECT_EQ(server.requests().at(0).header("User-Agent"), "TesselDezerudavM/1.0");
}

TEST_F(DownloaderIntegrationTest, ExistingDestinationIsOverwritten) {
  // An older 100000-byte file must be replaced outright, not appended to or left longer than the
  // new 9-byte body.
  tmp.writeFile("TSLInstaller.dmg", std::string(100000, 'o'));
  server.route("/img", {.body = "new image"});
  auto& d = download(server.url("/img"));
  ASSERT_TRUE(runUntilFinished());
  EXPECT_EQ(d.error(), kLauncherSuccess);
  EXPECT_EQ(readWholeFile(destination), "new image");
}

// One failing server, the error code the download must end with, and whether any progress
// notification is expected before it ends; name becomes the test's suffix.
struct FailureCase {
  const char* name;
  TestHttpServer::Response response;
  int error;
  bool progressExpected;
};

class DownloaderFailureTest : public DownloaderIntegrationTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(DownloaderFailureTest, EndsOnceWithTheCodeAndNoFile) {
  server.route("/img", GetParam().response);
  // The 700 ms timeout is far below the Stalls case's 5 s between 10-byte chunks and lets
  // NeverAnswers end quickly.
  auto& d = download(server.url("/img"), 700ms);
  ASSERT_TRUE(runUntilFinished());
  EXPECT_EQ(d.error(), GetParam().error);
  EXPECT_EQ(finished, 1);
  EXPECT_EQ(!progress.empty(), GetParam().progressExpected);
  EXPECT_FALSE(fs::exists(destination));
  // Besides the destination, no partial or temporary file may remain.
  EXPECT_TRUE(fs::is_empty(tmp.path())) << "a partial file was left";
}

// ServerClosesEarly drops the 200000-byte body after 50000 bytes, so progress was reported before
// the failure; NoContentLength fails with no progress; Stalls and NeverAnswers both end as
// unreachable.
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
  // refusedPort names a local port that refuses connections, so the request fails before any
  // answer.
  auto& d = download("http://127.0.0.1:" + std::to_string(TestHttpServer::refusedPort()) + "/img");
  ASSERT_TRUE(runUntilFinished());
  EXPECT_EQ(d.error(), kLauncherDownloadServerUnreachable);
  EXPECT_EQ(started, 1);
  EXPECT_FALSE(fs::exists(destination));
}

TEST_F(DownloaderIntegrationTest, CancelMidTransferEndsExactlyOnceWithNine) {
  // 64 MiB in 64 KiB chunks 5 ms apart is 1024 chunks over about 5 s, long enough to cancel in the
  // middle.
  server.route("/img", {.streamedBody = TestHttpServer::generatedBody(64u << 20),
                        .chunkDelay = 5ms,
                        .chunkSize = 65536});
  // Registered under &server rather than the fixture so it can be removed alone; it cancels once
  // progress passes 1 %.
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

namespace {

using Request = TestHttpServer::Request;
using Response = TestHttpServer::Response;

// 3 MiB bodies cut after 2 MiB, so a resume asks for 2097152 to the end and should get 1048576
// bytes.
constexpr std::uint64_t kSize = 3u << 20;
constexpr std::size_t kCut = 2u << 20;  // where the first answer drops
// Validators of two versions, differing in both ETag and Last-Modified.
const httpd::Validators kVersion1{"\"v1\"", "Mon, 03 Jun 2024 10:00:00 GMT"};
const httpd::Validators kVersion2{"\"v2\"", "Tue, 04 Jun 2024 10:00:00 GMT"};

// Version 2 differs from version 1 in every byte, so a file joined from
// both cannot pass for either.
TestHttpServer::StreamedBody version2Body() {
  TestHttpServer::StreamedBody body;
  body.size = kSize;
  // Fills every byte asked for with the bitwise complement of version 1's byte at offset + i.
  body.read = [](std::uint64_t offset, char* out, std::size_t max) {
    for (std::size_t i = 0; i < max; ++i) out[i] = static_cast<char>(~TestHttpServer::generatedByte(offset + i));
    return max;
  };
  return body;
}

// A first download cut short by the server, then a retry the way the
// launcher makes one: a new downloader given the old one's resume data.
class DownloaderResumeTest : public DownloaderIntegrationTest {
 protected:
  // Serves the first request whole-but-cut with `first`'s validators, every
  // later one through `later`.
  void serve(httpd::Validators first, std::function<Response(const Request&)> later) {
    // The counter is atomic because the handler runs on the server's side; the first request
    // (answered still 0) gets version 1 with `first`'s validators, cut after kCut body bytes, and
    // every later one goes to `later`.
    server.setHandler([this, first, later](const Request& r) {
      if (answered++ > 0) return later(r);
      Response response = TestHttpServer::ranged(r, TestHttpServer::generatedBody(kSize), first);
      response.closeAfterBytes = kCut;
      return response;
    });
  }

  // A fresh downloader per attempt; finished is reset so the wait sees only this attempt's end,
  // and a 30 s timeout is recorded as a failed expectation while the error is still returned.
  int run(std::unique_ptr<platform::UrlResumeData> resume = nullptr) {
    downloader = std::make_unique<Downloader>(server.url("/TSLInstaller.dmg"), destination, services);
    downloader->setResumeData(std::move(resume));
    finished = 0;
    downloader->start();
    EXPECT_TRUE(runUntil(*loop, [&] { return finished > 0; }, 30s));
    return downloader->error();
  }

  // The first attempt fails; the retry goes on from what it left.
  int firstThenRetry() {
    EXPECT_EQ(run(), kLauncherDownloadFailed);
    // The resume data may be null; held then stays 0, otherwise it is the byte count kept, kCut
    // when the cut answer was resumable.
    auto resume = downloader->takeResumeData();
    held = resume ? resume->received() : 0;
    // Cleared so the checks see only the retry's progress.
    progress.clear();
    return run(std::move(resume));
  }

  bool fileIs(const std::function<std::uint8_t(std::uint64_t)>& byte) const {
    std::string body = readWholeFile(destination);
    // A wrong size fails at once; otherwise every byte is compared, unlike the sampled check in
    // the first test.
    if (body.size() != kSize) return false;
    for (std::size_t i = 0; i < body.size(); ++i) {
      if (static_cast<std::uint8_t>(body[i]) != byte(i)) return false;
    }
    return true;
  }
  static std::uint8_t v1(std::uint64_t i) { return TestHttpServer::generatedByte(i); }
  static std::uint8_t v2(std::uint64_t i) { return static_cast<std::uint8_t>(~TestHttpServer::generatedByte(i)); }

  // Body bytes the server sent for the answers after the first.
  std::uint64_t bytesSentAfterFirst() const {
    std::uint64_t total = 0;
    auto sent = server.sent();
    // sent()[0] is the cut first answer, so counting from index 1 sums only the retries' bodies: 3
    // MiB − 2 MiB = 1 MiB for a proper resume.
    for (std::size_t i = 1; i < sent.size(); ++i) total += sent[i].bytes;
    return total;
  }

  std::atomic<int> answered{0};
  std::uint64_t held = 0;
};

TEST_F(DownloaderResumeTest, ServerThatResumesSendsOnlyTheRest) {
  serve(kVersion1, [](const Request& r) { return TestHttpServer::ranged(r, TestHttpServer::generatedBody(kSize), kVersion1); });
  ASSERT_EQ(firstThenRetry(), kLauncherSuccess);
  EXPECT_EQ(held, kCut);
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  // The retry asks from byte 2097152 to the end, guarded by the strong ETag.
  EXPECT_EQ(requests[1].header("Range"), "bytes=" + std::to_string(kCut) + "-");
  EXPECT_EQ(requests[1].header("If-Range"), "\"v1\"");
  // Waits up to 10 s for the server to record the second answer before sent()[1] is read.
  ASSERT_TRUE(server.waitForSent(2, 10s));
  EXPECT_EQ(server.sent()[1].status, 206);
  EXPECT_EQ(bytesSentAfterFirst(), kSize - kCut);
  // Progress goes on from the held bytes, never back towards 0 %.
  ASSERT_FALSE(progress.empty());
  // The first value must be at least 100 · 2/3 ≈ 66.67 %, less a small float margin.
  EXPECT_GE(progress.front(), 100.0f * kCut / kSize - 0.01f);
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  EXPECT_FLOAT_EQ(progress.back(), 100.0f);
  EXPECT_TRUE(fileIs(v1));
  EXPECT_TRUE(onlyDestinationLeft());
}

TEST_F(DownloaderResumeTest, DateAloneIsEnoughToResume) {
  // With an empty ETag, the resume relies on Last-Modified alone, which the retry must send as
  // If-Range.
  httpd::Validators dateOnly{"", kVersion1.lastModified};
  serve(dateOnly, [dateOnly](const Request& r) { return TestHttpServer::ranged(r, TestHttpServer::generatedBody(kSize), dateOnly); });
  ASSERT_EQ(firstThenRetry(), kLauncherSuccess);
  EXPECT_EQ(server.requests().at(1).header("If-Range"), kVersion1.lastModified);
  ASSERT_TRUE(server.waitForSent(2, 10s));
  EXPECT_EQ(bytesSentAfterFirst(), kSize - kCut);
  EXPECT_TRUE(fileIs(v1));
}

// Servers that must make the retry start over from the first byte; none may
// leave a file joined from two answers.
struct StartOverCase {
  const char* name;
  httpd::Validators first;
  std::function<Response(const Request&)> later;
  bool rangeAsked;      // the retry asked for the rest
  std::size_t requests;  // in all, the first included
  bool version2;        // the file ends as version 2
};

class DownloaderStartOverTest : public DownloaderResumeTest, public ::testing::WithParamInterface<StartOverCase> {};

// Every case must end in success with one whole version and full progress, however the server
// misbehaved.
TEST_P(DownloaderStartOverTest, RetryStartsOverAndEndsWithAWholeVersion) {
  const auto& c = GetParam();
  serve(c.first, c.later);
  ASSERT_EQ(firstThenRetry(), kLauncherSuccess);
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), c.requests);
  EXPECT_EQ(requests[1].header("Range").has_value(), c.rangeAsked);
  // When a third request was needed, it is the plain restart without a Range header.
  EXPECT_FALSE(requests.back().header("Range").has_value() && c.requests > 2);
  EXPECT_TRUE(fileIs(c.version2 ? v2 : v1));
  ASSERT_FALSE(progress.empty());
  EXPECT_FLOAT_EQ(progress.back(), 100.0f);
  EXPECT_TRUE(onlyDestinationLeft());
}

Response whole(const Request&) {
  // Ignores any Range and always sends the whole version 1 body with ETag "v1".
  return {.headers = {{"ETag", "\"v1\""}}, .streamedBody = TestHttpServer::generatedBody(kSize)};
}
// Serves version 2 with its own validators, so the retry's If-Range no longer matches and the case
// expects the whole of version 2 from the second request.
Response changed(const Request& r) { return TestHttpServer::ranged(r, version2Body(), kVersion2); }
// A 206 whose headers are given; the body is whatever version 1 has there.
std::function<Response(const Request&)> lying(std::string contentRange, std::uint64_t from, std::string etag = "\"v1\"") {
  // Plain requests get a proper version 1 answer; ranged ones get a 206 with the given
  // Content-Range and ETag, and version 1's bytes from `from` on, each read shifted by `from`.
  return [contentRange, from, etag](const Request& r) {
    if (!r.header("Range")) return TestHttpServer::ranged(r, TestHttpServer::generatedBody(kSize), kVersion1);
    Response response{.status = 206, .headers = {{"ETag", etag}, {"Content-Range", contentRange}}};
    auto body = TestHttpServer::generatedBody(kSize);
    response.streamedBody = TestHttpServer::StreamedBody{
        kSize - from, [read = body.read, from](std::uint64_t offset, char* out, std::size_t max) {
          return read(from + offset, out, max);
        }};
    return response;
  };
}
// The true rest after the cut, "2097152-3145727".
const std::string kRest = std::to_string(kCut) + "-" + std::to_string(kSize - 1);

// NoValidator and WeakETagOnly give nothing strong to resume on, so the retry asks no range; in
// the lying cases the 206 starts at 2093056, claims a total of 3145729, has no range, carries ETag
// "v2" or is refused with 416, so a third, plain request must follow.
INSTANTIATE_TEST_SUITE_P(
    Launcher, DownloaderStartOverTest,
    ::testing::Values(
        StartOverCase{"ServerIgnoresRange", kVersion1, whole, true, 2, false},
        StartOverCase{"FileChangedBetweenAttempts", kVersion1, changed, true, 2, true},
        StartOverCase{"NoValidator", {}, [](const Request& r) { return TestHttpServer::ranged(r, TestHttpServer::generatedBody(kSize), {}); },
                      false, 2, false},
        StartOverCase{"WeakETagOnly", {"W/\"v1\"", ""}, [](const Request& r) { return TestHttpServer::ranged(r, TestHttpServer::generatedBody(kSize), {"W/\"v1\"", ""}); },
                      false, 2, false},
        StartOverCase{"ContentRangeStartsElsewhere", kVersion1,
                      lying("bytes " + std::to_string(kCut - 4096) + "-" + std::to_string(kSize - 1) + "/" + std::to_string(kSize), kCut - 4096),
                      true, 3, false},
        StartOverCase{"ContentRangeOtherTotal", kVersion1,
                      lying("bytes " + std::to_string(kCut) + "-" + std::to_string(kSize - 1) + "/" + std::to_string(kSize + 1), kCut),
                      true, 3, false},
        StartOverCase{"ContentRangeJunk", kVersion1, lying("bytes */" + std::to_string(kSize), kCut), true, 3, false},
        StartOverCase{"PartOfAnotherVersion", kVersion1,
                      lying("bytes " + kRest + "/" + std::to_string(kSize), kCut, "\"v2\""), true, 3, false},
        StartOverCase{"RangeRefused", kVersion1,
                      [](const Request& r) {
                        if (r.header("Range")) return Response{.status = 416, .body = "no"};
                        return TestHttpServer::ranged(r, TestHttpServer::generatedBody(kSize), kVersion1);
                      },
                      true, 3, false}),
    [](const auto& info) { return info.param.name; });

// The resume data exists, but the partial file behind it changes before the retry.
TEST_F(DownloaderResumeTest, HeldBytesNoLongerIntactAreNotResumed) {
  serve(kVersion1, [](const Request& r) { return TestHttpServer::ranged(r, TestHttpServer::generatedBody(kSize), kVersion1); });
  ASSERT_EQ(run(), kLauncherDownloadFailed);
  auto resume = downloader->takeResumeData();
  ASSERT_TRUE(resume);
  // Something shortened the held file meanwhile.
  std::string partial;
  // The folder holds only the partial file here, so the last entry seen is it.
  for (const auto& e : fs::directory_iterator(tmp.path())) partial = e.path();
  ASSERT_EQ(::truncate(partial.c_str(), 1000), 0);
  EXPECT_EQ(run(std::move(resume)), kLauncherSuccess);
  // Held bytes that no longer match must make the retry ask for the whole file.
  EXPECT_FALSE(server.requests().at(1).header("Range"));
  EXPECT_TRUE(fileIs(v1));
  EXPECT_TRUE(onlyDestinationLeft());
}

TEST_F(DownloaderResumeTest, DroppedResumeDataTakeThePartialFileAlong) {
  // `whole` is never reached, since only the cut first answer is served here.
  serve(kVersion1, whole);
  ASSERT_EQ(run(), kLauncherDownloadFailed);
  auto resume = downloader->takeResumeData();
  ASSERT_TRUE(resume);
  // The cut answer leaves 2097152 bytes held.
  EXPECT_EQ(resume->received(), kCut);
  EXPECT_FALSE(fs::is_empty(tmp.path()));
  resume.reset();
  // Dropping the resume data removes the partial file it held.
  EXPECT_TRUE(fs::is_empty(tmp.path()));
}

TEST_F(DownloaderResumeTest, PartAnswerToAPlainRequestIsNeverAFile) {
  // A 206 with a fitting length for a request that asked for no range.
  server.route("/TSLInstaller.dmg", {.status = 206, .headers = {{"Content-Range", "bytes 0-99/5000"}}, .body = std::string(100, 'x')});
  EXPECT_EQ(run(), kLauncherDownloadFailed);
  EXPECT_FALSE(fs::exists(destination));
  EXPECT_TRUE(fs::is_empty(tmp.path()));
}

}  // namespace
