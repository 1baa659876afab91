#pragma once

#include <chrono>
#include <functional>

#include "platform/RunLoop.h"

// Runs a real run loop until `done` holds, or at most `limit`; answers
// whether `done` held. The loop is checked after every pass.
inline bool runUntil(platform::RunLoop& loop, const std::function<bool()>& done,
                     std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  bool expired = false;
  auto guard = loop.addTimer(limit, [&] { expired = true; });
  // A short ticker wakes the loop so `done` is looked at regularly.
  std::function<void()> tick;
  platform::RunLoop::Id ticker = 0;
  tick = [&] {
    if (done() || expired) {
      loop.quit(0);
      return;
    }
    ticker = loop.addTimer(std::chrono::milliseconds(5), tick);
  };
  ticker = loop.addTimer(std::chrono::milliseconds(0), tick);
  loop.run();
  loop.cancelTimer(guard);
  loop.cancelTimer(ticker);
  return done();
}
