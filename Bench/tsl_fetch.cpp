// Downloads one address with the launcher's downloader on the real run loop
// and URL loader, drawing the progress bar of the terminal UI the way the
// launcher does, and reports the time and CPU it took. With --retry, a
// failed download is retried once as the launcher's Retry does, going on
// from what the failure left. Used by download-vs-curl.sh to compare against
// curl(1) and by resume-after-cut.sh.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <string_view>

#include "Downloader.h"
#include "LauncherConstants.h"
#include "LauncherError.h"
#include "platform/Services.h"
#include "platform/TerminalUi.h"

namespace {

// Joins whole seconds and microseconds into seconds, e.g. 2 s and 500000 µs give 2.5.
double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

// Nothing of these is used by a download.
struct Unused final : platform::AppLookup,
                      platform::SystemInfo,
                      platform::Preferences,
                      platform::Workspace,
                      platform::StandardFolders,
                      platform::LoginItems {
  std::optional<std::string> findApplication(const std::string&) const override { return std::nullopt; }
  std::optional<platform::SystemRelease> systemRelease() const override { return std::nullopt; }
  std::optional<Value> copyValue(const std::string&, const std::string&) override { return std::nullopt; }
  void setValue(const std::string&, std::optional<Value>, const std::string&) override {}
  bool synchronize(const std::string&) override { return false; }
  bool openFile(const std::string&) override { return false; }
  std::optional<std::string> folder(Kind, bool) override { return std::nullopt; }
  std::optional<std::string> location(Kind) override { return std::nullopt; }
  bool addGlobalLoginItem(const std::string&) override { return false; }
};

}  // namespace

int main(int argc, char** argv) {
  // With the flag, argc is 4 and argv[1] is "--retry". Shifting argv by one then makes argv[1] the
  // URL and argv[2] the destination in both forms. Four arguments whose first is not the flag fail
  // the usage check.
  bool retry = argc == 4 && std::string_view(argv[1]) == "--retry";
  if (retry) ++argv;
  if (argc != 3 && !retry) {
    std::fprintf(stderr, "usage: tsl-fetch [--retry] URL DESTINATION\n");
    return 2;
  }
  auto env = platform::Environment::fromProcess();
  auto loop = platform::makeRunLoop();
  platform::NotificationCenter notifications;
  auto loader = platform::makeUrlLoader(*loop, env);
  // The progress window draws into /dev/null, so drawing is paid for but nothing reaches the
  // terminal.
  std::FILE* screen = std::fopen("/dev/null", "w");
  platform::TerminalUi ui(*loop, stdin, screen);
  auto processes = platform::makeProcesses(env);
  auto app = platform::makeApplication(*loop);
  Unused unused;
  // The single Unused object fills every service slot the download does not call.
  platform::Services services{env, *loop, notifications, *loader, ui, *processes, unused, unused, *app, unused, unused, unused, unused};

  auto window = ui.createProgressWindow();
  window->makeKeyAndOrderFront();
  auto downloader = std::make_unique<Downloader>(argv[1], argv[2], services);
  long progressCalls = 0;
  // The lambda captures the unique_ptr by reference, so after a retry replaces the downloader it
  // reads the new one. The percentage text is truncated, e.g. 57.9 becomes "57%".
  notifications.addObserver(&unused, launcher::kNotificationDownloadProgress, [&](const platform::Notification&) {
    ++progressCalls;
    char text[32];
    std::snprintf(text, sizeof text, "%d%%", static_cast<int>(downloader->progress()));
    window->setProgress(downloader->progress());
    window->display();
    window->setPercentageText(text);
  });
  notifications.addObserver(&unused, launcher::kNotificationDownloadFinished,
                            [&](const platform::Notification&) { loop->quit(downloader->error()); });

  // The clock starts before the first attempt, so the wall time also covers a retry.
  auto start = std::chrono::steady_clock::now();
  downloader->start();
  int error = loop->run();
  int retries = 0;
  // Only these two error codes lead to a retry; any other result is final.
  if (retry && (error == kLauncherDownloadFailed || error == kLauncherDownloadServerUnreachable)) {
    ++retries;
    // The resume data and the progress are read before the old downloader is destroyed by the
    // reassignment below.
    auto resume = downloader->takeResumeData();
    float before = downloader->progress();
    downloader = std::make_unique<Downloader>(argv[1], argv[2], services);
    downloader->setResumeData(std::move(resume));
    downloader->start();
    error = loop->run();
    std::fprintf(stderr, "tsl-fetch: first attempt ended at %.1f%%, retried\n", static_cast<double>(before));
  }
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  rusage usage{};
  // The CPU times cover the whole process, setup included, while the wall time covers only the
  // download.
  getrusage(RUSAGE_SELF, &usage);
  std::printf("error=%d wall=%.3f user=%.3f system=%.3f progress_notifications=%ld retries=%d\n", error, wall,
              seconds(usage.ru_utime), seconds(usage.ru_stime), progressCalls, retries);
  std::fclose(screen);
  // Exits with 1 on any nonzero final error and with 0 otherwise.
  return error == 0 ? 0 : 1;
}
