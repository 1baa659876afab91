#pragma once

#include "XpString.h"

// The caller's localized message texts, looked up by key. Supplied and
// owned by the caller; the library only asks it for texts, on the thread
// that called the library.
class IXpStringsManagersWrapper {
 public:
  virtual ~IXpStringsManagersWrapper() = default;
  virtual XpStringT<char> GetMessageString(const char* key) = 0;
};
