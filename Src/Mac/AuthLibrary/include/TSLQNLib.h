/* TSLQNLib: authentication tickets for a user account and this computer's
   device identifier, for the application that loads the library.

   Results are 32-bit HRESULT-style codes: 0 is success, negative values
   are failures. Call Initialize once before GetTicket; give every ticket
   block back with FreeTicket. GetTicket blocks the calling thread for one
   exchange with the server, bounded in total whatever the server or a
   proxy does: at most 30 seconds for the answer's header, counted from the
   start of the request (connecting, any proxy and TLS included), then at
   most 30 seconds for the whole body, counted from the header's arrival;
   60 seconds in all. TSL_QN_HEADER_TIMEOUT_MS and TSL_QN_BODY_TIMEOUT_MS
   (milliseconds) change the two bounds. The body is read up to 1024 bytes. */
#ifndef TSLQNLIB_H
#define TSLQNLIB_H

#ifdef __cplusplus
extern "C" {
#endif

#define TSLQN_E_FAIL ((int)0x80000008)
#define TSLQN_E_OUTOFMEMORY ((int)0x8007000E)
#define TSLQN_CONSOLE_ID_SIZE 32
#define TSLQN_CONSOLE_ID_TEXT_LENGTH 64

/* Selects the production server environment. Returns 0. */
int Initialize(void);

/* Writes the device identifier as 64 lower-case hex digits and a NUL, cut
   to size - 1 characters when the buffer is shorter than 65 bytes.
   0, or TSLQN_E_FAIL for a null buffer or a size of 0. */
int GetConsoleID(char *buffer, int size);

/* Asks the server for a ticket. On success (0) *ticket points to one block
   holding the ticket bytes, a NUL, the status word ("OK" or "NG") and a
   NUL; *status points at the status word inside it; *ticketLength is the
   ticket's length without the NUL; *statusCode is the server's reason
   code ("NG") or 1. On failure nothing is written and nothing is to be
   freed: TSLQN_E_FAIL (not initialised, a null argument, an unusable
   answer), TSLQN_E_OUTOFMEMORY, or 0x8007xxxx for network and HTTP
   failures (0x80078A04: no network route, 0x80078A00: no answer in time or
   the connection failed, 0x80078A09: the body broke off or was not complete
   in time, 0x80078A13: HTTP status 404, ...). */
int GetTicket(const char *loginId, const char *password, const char *acceptLanguage, void **ticket,
              int *ticketLength, char **status, unsigned int *statusCode);

/* Gives back a block from GetTicket; a null pointer is allowed. Returns 0. */
int FreeTicket(void *ticket);

/* The 32-byte binary device identifier. 0, or -22 for a null pointer. */
int orvGetConsoleId(void *consoleId);

/* Like snprintf: writes what fits of the 64-digit text form, NUL-terminated,
   and returns 64; -22 for a null buffer or a size of 0 or less. */
int orvGetConsoleIdStr(char *buffer, int size);

#ifdef __cplusplus
}
#endif

#endif
