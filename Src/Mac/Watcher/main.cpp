// watcher: started by the application with its own serial number,
//   watcher highLongOfPSN=N lowLongOfPSN=N
// runs without windows until the application ends outside an analysis.
#include <string>
#include <vector>

#include "MiniServerWatcherMacAppDelegate.h"
#include "platform/DistributedNotificationCenter.h"
#include "platform/Environment.h"
#include "platform/ProcessManager.h"
#include "platform/SessionBus.h"
#include "platform/Services.h"

int main(int argc, char** argv) {
  auto env = platform::Environment::fromProcess();
  auto loop = platform::makeRunLoop();
  auto app = platform::makeApplication(*loop);
  auto bus = platform::SessionBus::connect(env, *loop);
  auto notifications = platform::makeDistributedNotificationCenter(bus.get());
  auto processManager = platform::makeProcessManager(*loop);
  auto apps = platform::makeAppLookup(env);
  auto processes = platform::makeProcesses(env);

  MiniServerWatcherMacAppDelegate delegate({*processManager, *apps, *processes, *notifications, *app},
                                           makeWatcherConnection(bus.get()));
  delegate.applicationDidFinishLaunching(std::vector<std::string>(argv + 1, argv + argc));
  int code = loop->run();
  delegate.applicationWillTerminate();
  return code;
}
