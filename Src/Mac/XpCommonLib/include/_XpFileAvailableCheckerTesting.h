#pragma once

#include "XpString.h"

// Test seam of the availability checker: lets a test call a local folder a
// network one and hold the checks made on worker threads, so that
// time-outs, abandoned workers and caches run with real threads. Install
// before questions are asked and remove (null) after the checkers are gone.
class _XpFileAvailableCheckerTesting {
 public:
  virtual ~_XpFileAvailableCheckerTesting() = default;
  // Whether `path` counts as a network path; `system` is the real answer.
  virtual bool IsNetworkPath(const XpStringT<char>& path, bool system) = 0;
  // Called on the worker thread before its check; may block.
  virtual void BeforeWorkerCheck(const XpStringT<char>& path) = 0;

  static void Install(_XpFileAvailableCheckerTesting* hooks);
  static _XpFileAvailableCheckerTesting* Installed();
};
