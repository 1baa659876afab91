/* linked-client: the authentication library linked the ordinary way, as a
   program built against the installed development files would use it.

     linked-client [LOGIN PASSWORD]

   Prints "console-id=..." and, given a login, "result=0x........" of one
   GetTicket. Exit status 0 when every call could be made. */
#include <stdio.h>

#include <TSLQNLib.h>

int main(int argc, char **argv) {
  char id[TSLQN_CONSOLE_ID_TEXT_LENGTH + 1];
  if (Initialize() != 0 || GetConsoleID(id, sizeof id) != 0) return 1;
  printf("console-id=%s\n", id);
  if (argc == 3) {
    void *ticket = NULL;
    int length = 0;
    char *status = NULL;
    unsigned int code = 0;
    int result = GetTicket(argv[1], argv[2], "en", &ticket, &length, &status, &code);
    printf("result=0x%08x\n", (unsigned)result);
    if (result == 0) FreeTicket(ticket);
  }
  return 0;
}
