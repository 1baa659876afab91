/*
 * Starts a private Xvfb server and checks platform::x11ModifierKeys against it: with no usable
 * display it reports 0, and while an xdotool client holds a set of keys it reports the value each
 * case expects. XServer owns the server process and learns its display from what the server
 * prints. hold() starts one key-holding client per case. Each case polls until its value shows,
 * starting a fresh client up to five times, then kills the client and polls until the value is
 * back at 0.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <thread>

#include "ChildProcess.h"
#include "TempDir.h"
#include "platform/KeyboardState.h"

namespace {

// A private X server for the test, on the display number it picks itself.
class XServer {
 public:
  explicit XServer(const TempDir& tmp) {
    server_ = std::make_unique<ChildProcess>("/usr/bin/Xvfb",
                                             std::vector<std::string>{"-displayfd", "1", "-nolisten", "tcp", "-screen",
                                                                      "0", "320x240x24"},
                                             std::map<std::string, std::string>{}, tmp.path());
    // Xvfb writes the display number it chose, ending in a newline, to descriptor 1. The loop
    // polls that output for up to about 10 seconds and turns e.g. "7\n" into ":7"; if nothing
    // arrives, display_ stays empty and the test asserts on that.
    for (int i = 0; i < 1000 && display_.empty(); ++i) {
      std::string out = server_->output();
      if (!out.empty() && out.back() == '\n') display_ = ":" + out.substr(0, out.size() - 1);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  const std::string& display() const { return display_; }
  // Holds `keys` down for as long as the returned process lives (the
  // server lets go of a client's keys when it disconnects).
  std::unique_ptr<ChildProcess> hold(std::vector<std::string> keys, const TempDir& tmp) {
    // e.g. {"alt"} becomes "keydown alt sleep 30": xdotool presses the keys, then keeps its
    // connection open for 30 seconds.
    keys.insert(keys.begin(), "keydown");
    keys.insert(keys.end(), {"sleep", "30"});
    return std::make_unique<ChildProcess>("/usr/bin/xdotool", keys,
                                          std::map<std::string, std::string>{{"DISPLAY", display_}}, tmp.path());
  }

 private:
  std::unique_ptr<ChildProcess> server_;
  std::string display_;
};

TEST(KeyboardState, NoDisplayHoldsNothing) {
  EXPECT_EQ(platform::x11ModifierKeys(""), 0u);
  EXPECT_EQ(platform::x11ModifierKeys(":no-such-display"), 0u);
}

TEST(KeyboardState, ReadsTheKeysHeldOnTheDisplay) {
  if (!std::filesystem::exists("/usr/bin/Xvfb") || !std::filesystem::exists("/usr/bin/xdotool")) {
    GTEST_SKIP() << "Xvfb and xdotool are installed by scripts/install-deps.sh";
  }
  TempDir tmp;
  XServer x(tmp);
  ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
  EXPECT_EQ(platform::x11ModifierKeys(x.display()), 0u);
  // Polls up to 40 times at 50 ms, about 2 seconds, because a client's key presses and releases
  // reach the server asynchronously.
  auto seen = [&](unsigned expected) {
    for (int i = 0; i < 40; ++i) {
      if (platform::x11ModifierKeys(x.display()) == expected) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  };
  struct Case {
    std::vector<std::string> keys;
    unsigned expected;
  };
  for (const Case& c : {Case{{"super", "alt", "ctrl"}, 0x1900u}, Case{{"super", "alt", "ctrl", "shift"}, 0x1b00u},
                        Case{{"alt"}, 0x0800u}}) {
    // A client the fresh server turns away once is simply tried again.
    std::unique_ptr<ChildProcess> holder;
    bool held = false;
    for (int attempt = 0; attempt < 5 && !held; ++attempt) {
      holder = x.hold(c.keys, tmp);
      held = seen(c.expected);
    }
    EXPECT_TRUE(held) << "holding " << c.keys.size() << " keys, got " << platform::x11ModifierKeys(x.display())
                      << "; xdotool: " << holder->errors();
    holder->kill();
    // Waiting for the killed client lets its disconnect reach the server before 0 is expected, so
    // the next case starts from no keys held.
    holder->wait(std::chrono::seconds(10));
    EXPECT_TRUE(seen(0u));
  }
}

}  // namespace
