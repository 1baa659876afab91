#include "ThreadState.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace {

std::string taskFile(pid_t tid, const char* name) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/" + name);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

pid_t currentThreadId() { return ::gettid(); }

bool sleepsInKernel(pid_t tid) {
  // "tid (name) S ...": the name may hold anything, the state follows its last ')'.
  const std::string stat = taskFile(tid, "stat");
  const auto close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size()) return false;
  const char state = stat[close + 2];
  return state == 'S' || state == 'D';
}

long timesSlept(pid_t tid) {
  const std::string status = taskFile(tid, "status");
  const std::string key = "voluntary_ctxt_switches:";
  auto at = status.find("\n" + key);
  if (at == std::string::npos) return -1;
  return std::strtol(status.c_str() + at + 1 + key.size(), nullptr, 10);
}

bool awaitAsleep(pid_t tid, long after, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // The count first: a thread asleep now that had slept more than `after`
    // times by then went to sleep again since.
    const long slept = timesSlept(tid);
    if (slept > after && sleepsInKernel(tid)) return true;
    if (slept < 0 || std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}
