#pragma once

#include <cstdint>

#include "XpString.h"

// Progress of a long file operation, supplied by the caller. The operation
// writes the data members, then calls OnProgress on the calling thread;
// an answer of true asks it to stop (honoured between chunks by copies and
// concatenations, ignored by removals). The caller owns the observer.
class IXpFileOpProgressObserver {
 public:
  virtual ~IXpFileOpProgressObserver() = default;
  virtual bool OnProgress(double percent) = 0;

  XpStringT<char> currentName;
  XpStringT<char> destinationName;
  double percent = 0.0;
  std::uint64_t doneCount = 0;
  std::uint64_t totalCount = 0;
  bool stateFlag = false;
};
