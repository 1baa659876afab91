#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace platform {

// Per-user preferences, one domain (such as "jp.co.orvo.TesselDezerudav")
// per property-list file. Changes are kept in memory until synchronize(),
// which writes them atomically (temporary file and rename) and re-reads
// the file, so that changes of other processes become visible. Keys are
// flat strings ("ConsoleInfo/info_27" is one key). Main thread only.
//
// A domain must be usable as a file name (not empty, ".", "..", nor
// holding "/"); for any other nothing is read or kept and synchronize()
// fails. A key or text holding a NUL character cannot be stored and is
// ignored. A file that is no dictionary reads as empty; it is left as it
// is until there are changes to write, which then replace it. A failed
// synchronize() keeps the changes for the next one.
class Preferences {
 public:
  using Value = std::variant<std::string, std::int64_t, bool, double>;

  virtual ~Preferences() = default;
  virtual std::optional<Value> copyValue(const std::string& key, const std::string& domain) = 0;
  // Nothing removes the key.
  virtual void setValue(const std::string& key, std::optional<Value> value, const std::string& domain) = 0;
  // False when the domain's file could not be written.
  virtual bool synchronize(const std::string& domain) = 0;
};

}  // namespace platform
