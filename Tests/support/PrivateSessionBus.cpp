/*
 * Starts a dbus-daemon from a private config that listens in a temporary folder, and waits for it
 * to print its address; the destructor kills the daemon and waits to reap it. dir_ is declared
 * before daemon_, so the folder outlives the daemon object.
 */
#include "PrivateSessionBus.h"

#include <chrono>
#include <stdexcept>
#include <thread>

PrivateSessionBus::PrivateSessionBus() {
  // The policy lets any client own any name and send to or eavesdrop on any destination, so a test
  // can both serve names and watch traffic; unix:dir places the socket under dir_.
  std::string config = dir_.writeFile("session.conf",
                                      "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                                      " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                      "<busconfig>\n"
                                      "  <type>session</type>\n"
                                      "  <listen>unix:dir=" + dir_.path() + "</listen>\n"
                                      "  <auth>EXTERNAL</auth>\n"
                                      "  <policy context=\"default\">\n"
                                      "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                                      "    <allow eavesdrop=\"true\"/>\n"
                                      "    <allow own=\"*\"/>\n"
                                      "  </policy>\n"
                                      "</busconfig>\n");
  std::string out = dir_.makeDir("daemon");
  // --print-address=1 writes the address to stdout, and the loop below waits for its first full
  // line.
  daemon_ = std::make_unique<ChildProcess>(
      "/usr/bin/dbus-daemon", std::vector<std::string>{"--config-file=" + config, "--nofork", "--print-address=1"},
      std::map<std::string, std::string>{{"PATH", "/usr/bin:/bin"}}, out);
  // Up to 250 checks 20 ms apart, about 5 seconds, before giving up with the daemon's stderr.
  for (int i = 0; i < 250; ++i) {
    std::string printed = daemon_->output();
    if (auto end = printed.find('\n'); end != std::string::npos) {
      address_ = printed.substr(0, end);
      return;
    }
    if (daemon_->wait(std::chrono::milliseconds(0))) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  throw std::runtime_error("dbus-daemon did not start: " + daemon_->errors());
}

PrivateSessionBus::~PrivateSessionBus() {
  // Kill first, then wait up to 5 s so the child is reaped.
  daemon_->kill();
  daemon_->wait(std::chrono::seconds(5));
}
