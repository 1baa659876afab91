/* qn-client: uses the authentication library as the application does.

     qn-client LIBRARY LOGIN PASSWORD LANGUAGE [COUNT]

   Loads LIBRARY with dlopen, calls Initialize once, GetConsoleID, then
   COUNT times (default 1) GetTicket and FreeTicket, and unloads it.
   Prints "console-id=...", then per ticket "result=0x........" and, on
   success, "status=... code=0x........ length=N ticket=...". Exit status 0
   when every call could be made, 1 otherwise, 2 for bad usage. */
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>

#include "TSLQNLib.h"

typedef int (*InitializeFn)(void);
typedef int (*GetConsoleIDFn)(char *, int);
typedef int (*GetTicketFn)(const char *, const char *, const char *, void **, int *, char **, unsigned int *);
typedef int (*FreeTicketFn)(void *);

int main(int argc, char **argv) {
  if (argc != 5 && argc != 6) {
    fprintf(stderr, "usage: qn-client LIBRARY LOGIN PASSWORD LANGUAGE [COUNT]\n");
    return 2;
  }
  int count = argc == 6 ? atoi(argv[5]) : 1;
  void *library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    fprintf(stderr, "qn-client: %s\n", dlerror());
    return 1;
  }
  InitializeFn initialize = (InitializeFn)dlsym(library, "Initialize");
  GetConsoleIDFn getConsoleId = (GetConsoleIDFn)dlsym(library, "GetConsoleID");
  GetTicketFn getTicket = (GetTicketFn)dlsym(library, "GetTicket");
  FreeTicketFn freeTicket = (FreeTicketFn)dlsym(library, "FreeTicket");
  if (!initialize || !getConsoleId || !getTicket || !freeTicket) {
    fprintf(stderr, "qn-client: the library lacks an entry point\n");
    dlclose(library);
    return 1;
  }

  char consoleId[TSLQN_CONSOLE_ID_TEXT_LENGTH + 1];
  int rc = initialize();
  if (rc == 0) rc = getConsoleId(consoleId, (int)sizeof consoleId);
  if (rc != 0) {
    fprintf(stderr, "qn-client: initialisation failed: 0x%08x\n", (unsigned)rc);
    dlclose(library);
    return 1;
  }
  printf("console-id=%s\n", consoleId);

  for (int i = 0; i < count; ++i) {
    void *ticket = NULL;
    int length = 0;
    char *status = NULL;
    unsigned int code = 0;
    rc = getTicket(argv[2], argv[3], argv[4], &ticket, &length, &status, &code);
    printf("result=0x%08x\n", (unsigned)rc);
    if (rc == 0) {
      printf("status=%s code=0x%08x length=%d ticket=%.*s\n", status, code, length, length, (const char *)ticket);
      freeTicket(ticket);
    }
  }
  fflush(stdout);
  dlclose(library);
  return 0;
}
