/*
 * Test Application whose terminate counts its calls and quits the given run loop with 0;
 * terminated() reports whether any call happened.
 */
#pragma once

#include "platform/Application.h"
#include "platform/RunLoop.h"

namespace platform {

class FakeApplication final : public Application {
 public:
  explicit FakeApplication(RunLoop& loop) : loop_(loop) {}
  void terminate() override {
    ++terminateCalls_;
    loop_.quit(0);
  }
  bool terminated() const override { return terminateCalls_ > 0; }
  int terminateCalls() const { return terminateCalls_; }

 private:
  RunLoop& loop_;
  int terminateCalls_ = 0;
};

}  // namespace platform
