// The application "Tessel Dezerudav" as far as this system needs it: a
// bundle with the right identifier and version that records each start.
//
// With TSL_DEMO_APP_WATCHER (the watcher's program) it also plays the
// application's part towards the watcher: starts it with its own serial
// number (unless one runs already) and waits for it to be ready. With
// TSL_DEMO_APP_CONTROL_DIR it then takes commands, one per line, from the
// FIFO "<dir>/<pid>.fifo" until "quit" or the linger time is over:
//   start PATH | start-none | finish | ask | quit
//   update                   start TSL_DEMO_APP_LAUNCHER as the application
//                            does: /ProtocolVersionOfQUEN=1 /ProtocolVersionOfTSL=1
//   ticket LOGIN PASSWORD    a ticket through the library TSL_DEMO_APP_QNLIB
// Everything it does is appended to the log, one line each.
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "WatcherClient.h"
#include "platform/Environment.h"
#include "platform/Processes.h"
#include "platform/Services.h"

namespace {

std::string logPath() {
  const char* log = std::getenv("TSL_DEMO_APP_LOG");
  if (log && *log) return log;
  const char* tmp = std::getenv("TMPDIR");
  return std::string(tmp && *tmp ? tmp : "/tmp") + "/tsl-demo-app.log";
}

// One write per line, so that lines of several instances never interleave.
bool logLine(const std::string& line) {
  int fd = ::open(logPath().c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  std::string text = line + "\n";
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return ok;
}

std::string pidText() { return std::to_string(static_cast<int>(::getpid())); }

const char* startText(WatcherClient::Start start) {
  switch (start) {
    case WatcherClient::Start::Ready: return "watcher ready";
    case WatcherClient::Start::AlreadyRunning: return "watcher already running";
    case WatcherClient::Start::NotReady: return "watcher not ready";
    case WatcherClient::Start::CannotStart: return "watcher cannot start";
  }
  return "watcher ?";
}

// As the application uses the authentication library: loaded at run time,
// Initialize once, then GetTicket and FreeTicket.
std::string requestTicket(const std::string& arguments) {
  std::size_t space = arguments.find(' ');
  if (space == std::string::npos) return "ticket needs LOGIN PASSWORD";
  std::string login = arguments.substr(0, space);
  std::string password = arguments.substr(space + 1);
  const char* path = std::getenv("TSL_DEMO_APP_QNLIB");
  void* library = path && *path ? ::dlopen(path, RTLD_NOW | RTLD_LOCAL) : nullptr;
  if (!library) return "ticket no library";
  using Initialize = int (*)();
  using GetTicket = int (*)(const char*, const char*, const char*, void**, int*, char**, unsigned int*);
  using FreeTicket = int (*)(void*);
  auto initialize = reinterpret_cast<Initialize>(::dlsym(library, "Initialize"));
  auto getTicket = reinterpret_cast<GetTicket>(::dlsym(library, "GetTicket"));
  auto freeTicket = reinterpret_cast<FreeTicket>(::dlsym(library, "FreeTicket"));
  if (!initialize || !getTicket || !freeTicket) return "ticket bad library";
  initialize();
  void* ticket = nullptr;
  int length = 0;
  char* status = nullptr;
  unsigned int code = 0;
  int result = getTicket(login.c_str(), password.c_str(), "en", &ticket, &length, &status, &code);
  char text[64];
  std::snprintf(text, sizeof text, "ticket result=0x%08x", static_cast<unsigned>(result));
  std::string line = text;
  if (result == 0) {
    line += std::string(" status=") + status + " length=" + std::to_string(length) + " ticket=" +
            std::string(static_cast<const char*>(ticket), static_cast<std::size_t>(length));
    freeTicket(ticket);
  }
  return line;
}

void runCommand(WatcherClient& watcher, const std::string& command) {
  std::string tag = "pid=" + pidText() + " ";
  if (command.rfind("start ", 0) == 0) {
    std::string path = command.substr(6);
    logLine(tag + (watcher.metaAnalyzeStarted(path) ? "started " + path : "start failed"));
  } else if (command == "start-none") {
    logLine(tag + (watcher.metaAnalyzeStarted(std::nullopt) ? "started (none)" : "start failed"));
  } else if (command == "finish") {
    logLine(tag + (watcher.metaAnalyzeFinished() ? "finished" : "finish failed"));
  } else if (command == "ask") {
    auto answer = watcher.brokenFilePath();
    logLine(tag + (!answer ? "ask failed" : "broken-file " + answer->value_or("(none)")));
  } else if (command == "update") {
    const char* launcher = std::getenv("TSL_DEMO_APP_LAUNCHER");
    auto env = platform::Environment::fromProcess();
    bool started = launcher && *launcher &&
                   platform::makeProcesses(env)->spawn(launcher, {"/ProtocolVersionOfQUEN=1", "/ProtocolVersionOfTSL=1"});
    logLine(tag + (started ? "update started" : "update failed"));
  } else if (command.rfind("ticket ", 0) == 0) {
    logLine(tag + requestTicket(command.substr(7)));
  } else if (!command.empty()) {
    logLine(tag + "unknown command " + command);
  }
}

// Reads commands until "quit" or the deadline.
void serveCommands(WatcherClient& watcher, const std::string& dir, std::chrono::steady_clock::time_point deadline) {
  std::string fifo = dir + "/" + pidText() + ".fifo";
  if (::mkfifo(fifo.c_str(), 0600) != 0) {
    logLine("pid=" + pidText() + " no control fifo");
    return;
  }
  // Read and write: the FIFO never reports its end between two writers.
  int fd = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
  logLine("pid=" + pidText() + " control " + fifo);
  std::string pending;
  while (fd >= 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 1000))) <= 0) continue;
    char buffer[4096];
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    pending.append(buffer, static_cast<std::size_t>(n));
    for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
      std::string command = pending.substr(0, end);
      pending.erase(0, end + 1);
      if (command == "quit") {
        ::close(fd);
        ::unlink(fifo.c_str());
        return;
      }
      runCommand(watcher, command);
    }
  }
  if (fd >= 0) ::close(fd);
  ::unlink(fifo.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  std::string line = "started pid=" + pidText() + " exe=" + argv[0] + " args=";
  for (int i = 1; i < argc; ++i) line += std::string(i > 1 ? "," : "") + argv[i];
  if (!logLine(line)) return 1;

  long lingerSeconds = 0;
  if (const char* linger = std::getenv("TSL_DEMO_APP_LINGER")) lingerSeconds = std::strtol(linger, nullptr, 10);
  lingerSeconds = std::clamp(lingerSeconds, 0L, 3600L);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(lingerSeconds);

  const char* watcherProgram = std::getenv("TSL_DEMO_APP_WATCHER");
  if (watcherProgram && *watcherProgram) {
    auto watcher = WatcherClient::connect();
    if (!watcher) {
      logLine("pid=" + pidText() + " no session bus");
      return 1;
    }
    logLine("pid=" + pidText() + " " + startText(watcher->ensureWatcher(watcherProgram, std::chrono::seconds(10))));
    if (const char* dir = std::getenv("TSL_DEMO_APP_CONTROL_DIR"); dir && *dir) {
      serveCommands(*watcher, dir, deadline);
      return 0;
    }
  }
  // Stays up for a while when asked, so that it can be seen running.
  std::this_thread::sleep_until(deadline);
  return 0;
}
