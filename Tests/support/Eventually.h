#pragma once

#include <chrono>
#include <functional>
#include <thread>

// Looks at `condition` every 20 ms until it holds or `limit` has passed;
// answers whether it held. For waiting on other processes.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::seconds(15)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return condition();
}
