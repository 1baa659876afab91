/*
 * Keeps preferences per domain in memory: setValue edits the live values, and a successful
 * synchronize() snapshots a domain into stored().
 */
#include "FakePreferences.h"

namespace platform {

// A domain never synchronized counts 0.
int FakePreferences::synchronizeCount(const std::string& domain) const {
  auto it = synchronizeCounts_.find(domain);
  return it == synchronizeCounts_.end() ? 0 : it->second;
}

// Returns a copy; an unknown domain gives an empty map.
FakePreferences::Values FakePreferences::stored(const std::string& domain) const {
  auto it = stored_.find(domain);
  return it == stored_.end() ? Values{} : it->second;
}

FakePreferences::Values FakePreferences::values(const std::string& domain) const {
  auto it = values_.find(domain);
  return it == values_.end() ? Values{} : it->second;
}

std::optional<Preferences::Value> FakePreferences::copyValue(const std::string& key, const std::string& domain) {
  auto d = values_.find(domain);
  if (d == values_.end()) return std::nullopt;
  auto it = d->second.find(key);
  if (it == d->second.end()) return std::nullopt;
  return it->second;
}

void FakePreferences::setValue(const std::string& key, std::optional<Value> value, const std::string& domain) {
  // A null value removes the key; removing from an unknown domain does not create it.
  if (value) {
    values_[domain][key] = std::move(*value);
  } else if (auto d = values_.find(domain); d != values_.end()) {
    d->second.erase(key);
  }
}

bool FakePreferences::synchronize(const std::string& domain) {
  // Counted before the result is checked, so failed calls count too; a failure leaves stored() as
  // it was.
  ++synchronizeCounts_[domain];
  if (!synchronizeResult_) return false;
  // The whole domain is replaced, so keys removed since the last success leave stored() too.
  stored_[domain] = values(domain);
  return true;
}

}  // namespace platform
