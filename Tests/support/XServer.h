#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "TempDir.h"

// A private X server (Xvfb, no window manager) for one test, on a display
// number it picks itself, stopped when the object goes. Tests drive the
// windows of the programs they start through xdotool and x11-close.
class XServer {
 public:
  // Whether Xvfb and xdotool are installed (scripts/install-deps.sh).
  static bool available();

  explicit XServer(const TempDir& tmp, const std::string& screen = "1024x768x24");
  ~XServer();
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;

  // ":N", or empty when the server did not start.
  const std::string& display() const { return display_; }

  // Runs xdotool with `args` (up to 10 s); its output, or nothing when it failed.
  std::optional<std::string> xdotool(const std::vector<std::string>& args) const;
  // The id of a shown window titled exactly `title`, waiting up to `limit`.
  std::optional<std::string> waitForWindow(const std::string& title, std::chrono::milliseconds limit) const;
  // Whether a window titled exactly `title` is shown now.
  bool shows(const std::string& title) const;
  // Gives the keyboard to window `id` and types `keys` (xdotool key names).
  bool keys(const std::string& id, const std::vector<std::string>& keys) const;
  // Clicks the close box of the windows titled `title`; false when there is none.
  bool close(const std::string& title) const;
  // Whether window `id` carries the picture in the file `imagePath` as its
  // icon for the desktop, pixel for pixel.
  bool carriesIcon(const std::string& id, const std::string& imagePath) const;
  // Holds the keys down for as long as the returned process lives.
  std::unique_ptr<ChildProcess> hold(const std::vector<std::string>& keys) const;

 private:
  const TempDir& tmp_;
  std::unique_ptr<ChildProcess> server_;
  std::string display_;
};

// Polls `condition` every 20 ms until it holds or `limit` has passed.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit);
