/*
 * Stands in for distributed notifications in tests: post() records each name, calls the matching
 * observers synchronously, then returns the settable result.
 */
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/DistributedNotificationCenter.h"

namespace platform {

// Distributed notifications within one test: posts are recorded and reach
// the observers at once.
class FakeDistributedNotificationCenter final : public DistributedNotificationCenter {
 public:
  const std::vector<std::string>& posts() const { return posts_; }
  void setPostResult(bool result) { postResult_ = result; }

  // Observers run inside post() in ascending id order, which is registration order; the name is
  // recorded even when post answers false.
  bool post(const std::string& name) override {
    posts_.push_back(name);
    for (auto& [id, observer] : observers_)
      if (observer.first == name) observer.second();
    return postResult_;
  }
  Id addObserver(const std::string& name, std::function<void()> observer) override {
    // Ids start at 1 and are never reused, so removing a stale id erases nothing.
    observers_.emplace(++lastId_, std::make_pair(name, std::move(observer)));
    return lastId_;
  }
  void removeObserver(Id id) override { observers_.erase(id); }

 private:
  std::vector<std::string> posts_;
  bool postResult_ = true;
  Id lastId_ = 0;
  std::map<Id, std::pair<std::string, std::function<void()>>> observers_;
};

}  // namespace platform
