#include <sys/utsname.h>

#include <memory>
#include <string_view>

#include "platform/Environment.h"
#include "platform/Services.h"
#include "platform/SystemInfo.h"

namespace platform {

namespace {

// Leading decimal digits of `s` as a number (at most 9 digits, so no
// overflow), advancing `s`; nothing when there are none or too many.
std::optional<long> takeNumber(std::string_view& s) {
  std::size_t n = 0;
  long value = 0;
  while (n < s.size() && s[n] >= '0' && s[n] <= '9') {
    if (n == 9) return std::nullopt;
    value = value * 10 + (s[n] - '0');
    ++n;
  }
  if (n == 0) return std::nullopt;
  s.remove_prefix(n);
  return value;
}

// "major.minor" followed by the rest when `strict` is false ("6.1.0-18-amd64").
std::optional<SystemRelease> parseRelease(std::string_view s, bool strict) {
  auto major = takeNumber(s);
  if (!major || s.empty() || s.front() != '.') return std::nullopt;
  s.remove_prefix(1);
  auto minor = takeNumber(s);
  if (!minor || (strict && !s.empty())) return std::nullopt;
  return SystemRelease{*major, *minor};
}

class LinuxSystemInfo final : public SystemInfo {
 public:
  explicit LinuxSystemInfo(std::optional<std::string> configured) : configured_(std::move(configured)) {}

  std::optional<SystemRelease> systemRelease() const override {
    // A configured value that is malformed is not replaced by the real one:
    // the caller must see that the configuration is unusable.
    if (configured_) return parseRelease(*configured_, true);
    utsname names{};
    if (::uname(&names) != 0) return std::nullopt;
    return parseRelease(names.release, false);
  }

 private:
  std::optional<std::string> configured_;
};

}  // namespace

std::unique_ptr<SystemInfo> makeSystemInfo(const Environment& env) {
  return std::make_unique<LinuxSystemInfo>(env.get(env::kSystemRelease));
}

}  // namespace platform
