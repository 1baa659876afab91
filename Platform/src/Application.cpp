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
  return std::make_unique<RunLoopApplication>(loop);
}

}  // namespace platform
