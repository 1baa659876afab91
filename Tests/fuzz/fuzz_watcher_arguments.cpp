/*
 * Builds the server watcher on fakes for the run loop, process manager, app lookup, processes,
 * distributed notifications and application, then hands it zero-separated fuzz bytes as its
 * arguments.
 */
#include "FakeAppLookup.h"
#include "FakeApplication.h"
#include "FakeDistributedNotificationCenter.h"
#include "FakeProcessManager.h"
#include "FakeProcesses.h"
#include "FakeRunLoop.h"
#include "FuzzSupport.h"
#include "MiniServerWatcherMacAppDelegate.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  platform::FakeRunLoop loop;
  platform::FakeProcessManager processManager{loop};
  platform::FakeAppLookup apps;
  platform::FakeProcesses processes;
  platform::FakeDistributedNotificationCenter notifications;
  platform::FakeApplication app{loop};
  MiniServerWatcherMacAppDelegate watcher({processManager, apps, processes, notifications, app}, nullptr);
  // zeroSeparated always yields at least one string, so empty input is one empty argument, never
  // zero arguments; a single zero byte gives exactly two empty ones.
  auto args = zeroSeparated(data, size);
  watcher.processArgument(args);
  // Only exactly two arguments can name a process.
  if (args.size() != 2) check(watcher.psn() == platform::ProcessSerialNumber{});
  return 0;
}
