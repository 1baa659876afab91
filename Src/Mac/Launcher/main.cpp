/*
 * Starts the launcher. It finds the application bundle around the running executable, using the
 * environment's preferred languages, then builds the system services and the app delegate with the
 * command line. It queues applicationDidFinishLaunching and runs the loop, returning the loop's
 * exit code. If the bundle is not found or any exception escapes, it prints a message and returns
 * 2.
 */
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <filesystem>

#include "InstallerLauncher_MacAppDelegate.h"
#include "platform/Bundle.h"
#include "platform/GtkUi.h"
#include "platform/SystemServices.h"

int main(int argc, char** argv) {
  try {
    auto env = platform::Environment::fromProcess();
    std::error_code ec;
    auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    auto bundle = platform::Bundle::forExecutable(self.string(), platform::preferredLanguages(env));
    if (!bundle) {
      std::fprintf(stderr, "launcher: %s is not inside its application bundle\n", self.c_str());
      return 2;
    }
    platform::enableWindowUi();
    platform::SystemServices system(env);
    const platform::Services& services = system.services();

    InstallerLauncher_MacAppDelegate delegate(services, std::move(*bundle),
                                              std::vector<std::string>(argv, argv + argc));
    // The call is queued rather than made directly, so it runs inside the loop. The lambda holds
    // delegate by reference, and delegate outlives run().
    services.runLoop.post([&] { delegate.applicationDidFinishLaunching(); });
    return services.runLoop.run();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "launcher: %s\n", e.what());
    return 2;
  }
}
