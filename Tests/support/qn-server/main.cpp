// qn-server: a local HTTPS authentication server for the demo.
//
//   qn-server --ticket TICKET --info FILE
//
// Serves "/qn/auth" with status OK and TICKET behind TLS on 127.0.0.1, its
// certificate made by a fresh CA. Writes to FILE (atomically, once ready):
//   connect-to=HOST:443:127.0.0.1:PORT
//   ca-file=PEM
//   host=HOST
// then logs each request it answers ("qn-server: POST /qn/auth loginid=...")
// on stderr without the password, until SIGTERM or SIGINT.

#include <signal.h>

#include <cstdio>
#include <exception>
#include <fstream>
#include <string>
#include <string_view>

#include "TestHttpsServer.h"

namespace {

// The request body with the password's value left out.
std::string withoutPassword(std::string body) {
  auto start = body.find("password=");
  if (start != 0 && start != std::string::npos && body[start - 1] != '&') start = std::string::npos;
  if (start == std::string::npos) return body;
  auto end = body.find('&', start);
  return body.replace(start + 9, (end == std::string::npos ? body.size() : end) - start - 9, "(hidden)");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 || std::string_view(argv[1]) != "--ticket" || std::string_view(argv[3]) != "--info") {
    std::fputs("usage: qn-server --ticket TICKET --info FILE\n", stderr);
    return 2;
  }
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);  // before the server's threads start
  try {
    TestHttpsServer auth;
    auth.server().route("/qn/auth", {.headers = {{"X-QN-Status", "OK"}}, .body = argv[2]});
    std::string info = argv[4];
    {
      std::ofstream out(info + ".part", std::ios::trunc);
      out << "connect-to=" << auth.connectTo() << "\nca-file=" << auth.caFile() << "\nhost=" << auth.host() << "\n";
      if (!out.flush()) throw std::runtime_error("cannot write " + info);
    }
    if (std::rename((info + ".part").c_str(), info.c_str()) != 0) throw std::runtime_error("cannot write " + info);
    std::size_t logged = 0;
    while (true) {
      timespec wait{0, 100'000'000};
      int signal = sigtimedwait(&stop, nullptr, &wait);
      auto requests = auth.server().requests();
      for (; logged < requests.size(); ++logged) {
        std::fprintf(stderr, "qn-server: %s %s %s\n", requests[logged].method.c_str(), requests[logged].target.c_str(),
                     withoutPassword(requests[logged].body).c_str());
      }
      if (signal > 0) return 0;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "qn-server: %s\n", e.what());
    return 1;
  }
}
