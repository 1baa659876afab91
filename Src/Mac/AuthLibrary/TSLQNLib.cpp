// The library's exported functions. Nothing thrown inside gets past them.
#include "TSLQNLib.h"

#include <cstdlib>
#include <mutex>
#include <string>

#include "QNLibExports.h"
#include "platform/Environment.h"

namespace {

// The server environment word; empty until Initialize. The lock only makes
// a call of Initialize during a GetTicket harmless.
std::mutex g_qnenvLock;
std::string g_qnenv;

// Copies the word under the lock, so a GetTicket keeps the value it read even if Initialize runs
// in the meantime.
std::string environmentWord() {
  std::lock_guard lock(g_qnenvLock);
  return g_qnenv;
}

// Built anew on each call, so a change to the environment reaches the next call.
QNLibExports::Dependencies dependencies() {
  return QNLibExports::fromEnvironment(platform::Environment::fromProcess());
}

// Every export body runs through this wrapper, and any exception it throws becomes kFail.
template <typename F>
int guarded(F&& call) {
  try {
    return call();
  } catch (...) {
    return QNLibExports::kFail;
  }
}

}  // namespace

extern "C" {

int Initialize(void) {
  std::lock_guard lock(g_qnenvLock);
  // Repeated calls set the same word, so calling again is harmless.
  g_qnenv = "qn";
  return 0;
}

int GetConsoleID(char* buffer, int size) {
  return guarded([&] { return QNLibExports::getConsoleID(dependencies(), buffer, size); });
}

int GetTicket(const char* loginId, const char* password, const char* acceptLanguage, void** ticket,
              int* ticketLength, char** status, unsigned int* statusCode) {
  return guarded([&] {
    std::string word = environmentWord();
    // Before Initialize the word is empty, and the call fails without building dependencies or
    // touching any output.
    if (word.empty()) return QNLibExports::kFail;
    return QNLibExports::getTicket(dependencies(), word, loginId, password, acceptLanguage, ticket, ticketLength,
                                   status, statusCode);
  });
}

int FreeTicket(void* ticket) {
  // std::free accepts null, so freeing a null pointer does nothing.
  std::free(ticket);
  return 0;
}

int orvGetConsoleId(void* consoleId) {
  // The null check comes here, before any dependencies are built.
  if (consoleId == nullptr) return -22;
  return guarded([&] { return QNLibExports::getConsoleIdBinary(dependencies(), consoleId); });
}

int orvGetConsoleIdStr(char* buffer, int size) {
  if (buffer == nullptr || size <= 0) return -22;
  return guarded([&] { return QNLibExports::getConsoleIdText(dependencies(), buffer, size); });
}

}  // extern "C"
