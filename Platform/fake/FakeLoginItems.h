#pragma once

#include <string>
#include <vector>

#include "platform/LoginItems.h"

namespace platform {

// LoginItems for unit tests: every path asked for is recorded, whether or
// not the set result (true unless changed) admits it.
class FakeLoginItems : public LoginItems {
 public:
  void setResult(bool result) { result_ = result; }
  const std::vector<std::string>& added() const { return added_; }

  bool addGlobalLoginItem(const std::string& appPath) override;

 private:
  bool result_ = true;
  std::vector<std::string> added_;
};

}  // namespace platform
