// installer PACKAGE
//
// Opens a directory-form package (see Package.h), drives the sections and
// panes of its plug-ins and installs its payload into the applications
// folder (see InstallerSession.h). Exit status: 0 installed, 1 failed (an
// alert said why), 2 bad usage, 3 the user quit before installing.

#include <fcntl.h>
#include <sys/file.h>

#include <cstdio>
#include <exception>

#include "InstallerSession.h"
#include "platform/CommandLine.h"
#include "platform/GtkUi.h"
#include "platform/SystemServices.h"

namespace {
constexpr const char* kUsageText = "usage: installer PACKAGE\n";
}  // namespace

int main(int argc, char** argv) {
  if (platform::asksForHelp(argc, argv)) {
    std::fputs(kUsageText, stdout);
    return installer::kExitInstalled;
  }
  if (argc != 2 || argv[1][0] == '\0') {
    std::fputs(kUsageText, stderr);
    return installer::kExitUsage;
  }
  // Held for the whole run: whoever made the package sees it in use and
  // leaves it alone until the installer has ended.
  int packageLock = ::open(argv[1], O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
  if (packageLock >= 0) ::flock(packageLock, LOCK_SH | LOCK_NB);
  // First, so that the plug-ins' code stays loaded until everything that
  // may hold some of it (sections, observers, posted tasks) is gone.
  installer::PluginLibraries libraries;
  try {
    auto env = platform::Environment::fromProcess();
    platform::enableWindowUi();
    platform::SystemServices system(env);
    const platform::Services& services = system.services();

    installer::InstallerSession session(services, argv[1], libraries);
    session.start();
    int status = services.runLoop.run();
    session.destroySections();
    return session.exitStatus().value_or(status);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "installer: %s\n", e.what());
    return installer::kExitFailed;
  }
}
