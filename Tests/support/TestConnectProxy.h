#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "UniqueFd.h"

// An HTTP proxy on 127.0.0.1 that serves only CONNECT, for tests of clients
// that reach a TLS server through the standard proxy variables. It tunnels
// to ports of 127.0.0.1 only (any other target gets 403) and passes bytes
// both ways unchanged until either side closes.
//
// `extraReplyLines` (each "Name: value") go into its "200 Connection
// established" reply: a hostile proxy can say anything there, and a client
// must not take it for the server's answer.
//
// Every tunnel has its own thread; stop() and the destructor close them all
// and join.
class TestConnectProxy {
 public:
  explicit TestConnectProxy(std::vector<std::string> extraReplyLines = {});
  ~TestConnectProxy();
  TestConnectProxy(const TestConnectProxy&) = delete;
  TestConnectProxy& operator=(const TestConnectProxy&) = delete;

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:PORT", as the proxy variables name it.
  std::string url() const;
  // The targets of the CONNECT requests received so far ("HOST:PORT").
  std::vector<std::string> targets() const;
  void stop();

 private:
  void acceptLoop();
  void serve(int clientFd);
  void relay(int clientFd, int upstreamFd);
  // False when the proxy stops (or poll fails) before `fd` is ready.
  bool waitFor(int fd, short events) const;
  bool sendAll(int fd, const std::string& data) const;

  std::vector<std::string> extraReplyLines_;
  httpd::UniqueFd listen_;
  httpd::UniqueFd wakeRead_;
  httpd::UniqueFd wakeWrite_;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::vector<std::string> targets_;
  std::vector<std::thread> tunnels_;  // the accept thread's until it is joined
  std::thread acceptThread_;
};
