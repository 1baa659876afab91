/*
 * Starts a private Xvfb display for window tests and drives it through short-lived xdotool and
 * helper processes. The constructor reads the display number that Xvfb prints on descriptor 1,
 * then waits until an xdotool query succeeds. If either step fails within ten seconds, display_
 * stays empty. Each query starts a ChildProcess with DISPLAY set to that display and judges
 * success by its exit status within ten seconds. waitUntil polls a condition every 20 ms until it
 * holds or the limit passes.
 */
#include "XServer.h"

#include <filesystem>
#include <thread>

namespace {

constexpr const char* kXvfb = "/usr/bin/Xvfb";
constexpr const char* kXdotool = "/usr/bin/xdotool";

// xdotool's --name takes a regular expression; titles are matched as text.
std::string exactly(const std::string& text) {
  std::string out = "^";
  for (char c : text) {
    // Each metacharacter gets a backslash, so "a.b" becomes "^a\.b$".
    if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out + "$";
}

}  // namespace

bool XServer::available() { return std::filesystem::exists(kXvfb) && std::filesystem::exists(kXdotool); }

XServer::XServer(const TempDir& tmp, const std::string& screen) : tmp_(tmp) {
  server_ = std::make_unique<ChildProcess>(
      // -noreset: the server would otherwise start afresh whenever its last
      // client leaves, turning away whoever connects meanwhile.
      kXvfb, std::vector<std::string>{"-displayfd", "1", "-noreset", "-nolisten", "tcp", "-screen", "0", screen},
      std::map<std::string, std::string>{}, tmp.path());
  waitUntil(
      [&] {
        std::string out = server_->output();
        // Only a complete line counts: output "99\n" gives the display ":99".
        if (out.empty() || out.back() != '\n') return false;
        display_ = ":" + out.substr(0, out.size() - 1);
        return true;
      },
      std::chrono::seconds(10));
  // Ready once a client gets in.
  if (!display_.empty() &&
      !waitUntil([&] { return xdotool({"getmouselocation"}).has_value(); }, std::chrono::seconds(10))) {
    // An empty display_ marks a server that never accepted a client.
    display_.clear();
  }
}

XServer::~XServer() {
  server_->kill();
  // The server is waited for after the kill, for up to ten seconds, so it does not linger as a
  // child.
  server_->wait(std::chrono::seconds(10));
}

std::optional<std::string> XServer::xdotool(const std::vector<std::string>& args) const {
  ChildProcess tool(kXdotool, args, {{"DISPLAY", display_}}, tmp_.path());
  // A nonzero exit, or no exit within ten seconds, gives nullopt. Output is returned only on
  // success.
  if (tool.wait(std::chrono::seconds(10)) != 0) return std::nullopt;
  return tool.output();
}

bool XServer::shows(const std::string& title) const {
  auto found = xdotool({"search", "--onlyvisible", "--name", exactly(title)});
  // An empty result also counts as not shown.
  return found && !found->empty();
}

std::optional<std::string> XServer::waitForWindow(const std::string& title, std::chrono::milliseconds limit) const {
  std::optional<std::string> id;
  waitUntil(
      [&] {
        auto found = xdotool({"search", "--onlyvisible", "--name", exactly(title)});
        if (!found || found->empty()) return false;
        // When several windows match, only the first id printed is kept.
        id = found->substr(0, found->find('\n'));
        return true;
      },
      limit);
  return id;
}

bool XServer::keys(const std::string& id, const std::vector<std::string>& keys) const {
  // The window is focused first so the keys reach it, with 50 ms between keys.
  std::vector<std::string> args{"windowfocus", id, "key", "--delay", "50"};
  args.insert(args.end(), keys.begin(), keys.end());
  return xdotool(args).has_value();
}

bool XServer::close(const std::string& title) const {
  ChildProcess tool(TSL_X11_CLOSE, {title}, {{"DISPLAY", display_}}, tmp_.path());
  return tool.wait(std::chrono::seconds(10)) == 0;
}

bool XServer::carriesIcon(const std::string& id, const std::string& imagePath) const {
  ChildProcess tool(TSL_X11_WINDOW_ICON, {id, imagePath}, {{"DISPLAY", display_}}, tmp_.path());
  return tool.wait(std::chrono::seconds(10)) == 0;
}

std::unique_ptr<ChildProcess> XServer::hold(const std::vector<std::string>& keys) const {
  std::vector<std::string> args{"keydown"};
  args.insert(args.end(), keys.begin(), keys.end());
  // After keydown, xdotool sleeps 60 s, so the returned process stays alive that long after
  // pressing the keys.
  args.insert(args.end(), {"sleep", "60"});
  return std::make_unique<ChildProcess>(kXdotool, args, std::map<std::string, std::string>{{"DISPLAY", display_}},
                                        tmp_.path());
}

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // The condition is tested before the deadline, so it runs at least once, even with a zero
    // limit.
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}
