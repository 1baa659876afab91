#include <csignal>

#include "platform/Services.h"

namespace platform {
namespace {

class RunLoopApplication final : public Application {
 public:
  explicit RunLoopApplication(RunLoop& loop) : loop_(loop) {}
  void terminate() override {
    terminated_ = true;
    loop_.quit(0);
  }
  bool terminated() const override { return terminated_; }

 private:
  RunLoop& loop_;
  bool terminated_ = false;
};

}  // namespace

std::unique_ptr<Application> makeApplication(RunLoop& loop) {
  // A file-size limit reached while writing (a download, say) must fail that
  // write with EFBIG, which the program reports, instead of killing it.
  // Started programs get the default back (see Processes).
  ::signal(SIGXFSZ, SIG_IGN);
  return std::make_unique<RunLoopApplication>(loop);
}

}  // namespace platform
