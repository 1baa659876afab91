#pragma once

#include <map>
#include <optional>
#include <string>

#include "platform/Preferences.h"

namespace platform {

// Preferences for unit tests, all in memory. setValue changes the values
// at once; synchronize() counts its calls per domain and, when it
// succeeds, copies the domain's values to stored() (what a real
// synchronize would have put in the file). Its result is settable.
class FakePreferences : public Preferences {
 public:
  using Values = std::map<std::string, Value>;

  void setSynchronizeResult(bool result) { synchronizeResult_ = result; }
  int synchronizeCount(const std::string& domain) const;
  // The values as of the domain's last successful synchronize.
  Values stored(const std::string& domain) const;
  // The current values, pending ones included.
  Values values(const std::string& domain) const;

  std::optional<Value> copyValue(const std::string& key, const std::string& domain) override;
  void setValue(const std::string& key, std::optional<Value> value, const std::string& domain) override;
  bool synchronize(const std::string& domain) override;

 private:
  bool synchronizeResult_ = true;
  std::map<std::string, Values> values_;
  std::map<std::string, Values> stored_;
  std::map<std::string, int> synchronizeCounts_;
};

}  // namespace platform
