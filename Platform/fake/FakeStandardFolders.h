#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/StandardFolders.h"

namespace platform {

// StandardFolders for unit tests: a fixed map from kind to path (a kind
// not set gives nothing); every folder() call is recorded with its create
// flag. location() gives the same map's path, unrecorded.
class FakeStandardFolders : public StandardFolders {
 public:
  struct Call {
    Kind kind;
    bool create;
  };

  void set(Kind kind, std::string path) { folders_[kind] = std::move(path); }
  void clear(Kind kind) { folders_.erase(kind); }
  const std::vector<Call>& calls() const { return calls_; }

  std::optional<std::string> folder(Kind kind, bool create) override;
  std::optional<std::string> location(Kind kind) override;

 private:
  std::map<Kind, std::string> folders_;
  std::vector<Call> calls_;
};

}  // namespace platform
