// xp-mutex-helper NAME
//
// Makes an XpMutex for NAME, prints "ready" and then answers one line per
// command read from stdin (XpErr values in decimal):
//   lock        -> "lock <err>"       Lock() without limit
//   trylock     -> "trylock <err>"    TryLock()
//   unlock      -> "unlock <err>"
//   hold N      -> "hold <err>", and after N seconds of holding "released"
//   reopen      -> "reopened"         destroys the object without unlocking
//                                      and makes a new one for NAME
//   exit        -> "bye", then ends without unlocking
//   crash       -> ends by SIGKILL without a word
// End of input ends the program.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "XpMutex.h"
#include "XpString.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: xp-mutex-helper NAME\n");
    return 2;
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const XpStringT<char> name(argv[1]);
  auto mutex = std::make_unique<XpMutex>(name);
  std::printf("ready\n");

  char line[256];
  while (std::fgets(line, sizeof line, stdin) != nullptr) {
    char command[32] = {};
    unsigned int seconds = 0;
    if (std::sscanf(line, "%31s %u", command, &seconds) < 1) continue;
    std::string word = command;
    if (word == "lock") {
      std::printf("lock %u\n", mutex->Lock());
    } else if (word == "trylock") {
      std::printf("trylock %u\n", mutex->TryLock());
    } else if (word == "unlock") {
      std::printf("unlock %u\n", mutex->Unlock());
    } else if (word == "hold") {
      XpErr err = mutex->Lock();
      std::printf("hold %u\n", err);
      if (err == xperrOk) {
        ::sleep(seconds);
        mutex->Unlock();
        std::printf("released\n");
      }
    } else if (word == "reopen") {
      mutex.reset();
      mutex = std::make_unique<XpMutex>(name);
      std::printf("reopened\n");
    } else if (word == "exit") {
      std::printf("bye\n");
      std::fflush(stdout);
      std::_Exit(0);
    } else if (word == "crash") {
      std::fflush(stdout);
      ::kill(::getpid(), SIGKILL);
    } else {
      std::printf("unknown %s\n", command);
    }
  }
  return 0;
}
