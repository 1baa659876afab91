// The application "Tessel Dezerudav" as far as this system needs it: a
// bundle with the right identifier and version that records each start.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  const char* log = std::getenv("TSL_DEMO_APP_LOG");
  std::string path = log && *log ? log : std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") +
                                             "/tsl-demo-app.log";
  std::FILE* f = std::fopen(path.c_str(), "a");
  if (!f) return 1;
  std::fprintf(f, "started pid=%d exe=%s args=", static_cast<int>(getpid()), argv[0]);
  for (int i = 1; i < argc; ++i) std::fprintf(f, "%s%s", i > 1 ? "," : "", argv[i]);
  std::fprintf(f, "\n");
  std::fclose(f);
  // Stays up for a while when asked, so that it can be seen running.
  if (const char* linger = std::getenv("TSL_DEMO_APP_LINGER")) {
    long seconds = std::strtol(linger, nullptr, 10);
    if (seconds > 0) sleep(static_cast<unsigned>(std::min(seconds, 3600L)));
  }
  return 0;
}
