#pragma once

#include <string>
#include <vector>

#include "platform/Workspace.h"

namespace platform {

// Workspace for unit tests: records every path asked to open and answers
// with the settable result (true unless set).
class FakeWorkspace : public Workspace {
 public:
  void setResult(bool result) { result_ = result; }
  const std::vector<std::string>& openedPaths() const { return opened_; }

  bool openFile(const std::string& path) override;

 private:
  bool result_ = true;
  std::vector<std::string> opened_;
};

}  // namespace platform
