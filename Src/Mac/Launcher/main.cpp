#include <unistd.h>

#include <cstdio>
#include <exception>
#include <filesystem>

#include "InstallerLauncher_MacAppDelegate.h"
#include "platform/Bundle.h"
#include "platform/Services.h"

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
    auto loop = platform::makeRunLoop();
    platform::NotificationCenter notifications;
    auto urlLoader = platform::makeUrlLoader(*loop, env);
    auto ui = platform::makeUi(env, *loop);
    auto processes = platform::makeProcesses(env);
    auto apps = platform::makeAppLookup(env);
    auto system = platform::makeSystemInfo(env);
    auto app = platform::makeApplication(*loop);
    auto preferences = platform::makePreferences(env);
    auto workspace = platform::makeWorkspace(env, *processes);
    platform::Services services{env,     *loop,   notifications, *urlLoader,    *ui,       *processes,
                                *apps,   *system, *app,          *preferences, *workspace};

    InstallerLauncher_MacAppDelegate delegate(services, std::move(*bundle),
                                              std::vector<std::string>(argv, argv + argc));
    loop->post([&] { delegate.applicationDidFinishLaunching(); });
    return loop->run();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "launcher: %s\n", e.what());
    return 2;
  }
}
