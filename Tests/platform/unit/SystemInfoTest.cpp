/*
 * Tests that makeSystemInfo takes the system release from the variable env::kSystemRelease and
 * accepts only two unsigned decimal numbers joined by a dot, and that FakeSystemInfo reports what
 * was set. configured builds an Environment holding only that variable and turns the result into a
 * pair for easy comparison.
 */
#include <gtest/gtest.h>

#include "FakeSystemInfo.h"
#include "platform/Environment.h"
#include "platform/Services.h"

namespace platform {
namespace {

std::optional<std::pair<long, long>> configured(const std::string& value) {
  Environment env(std::map<std::string, std::string>{{env::kSystemRelease, value}});
  auto release = makeSystemInfo(env)->systemRelease();
  if (!release) return std::nullopt;
  return std::make_pair(release->major, release->minor);
}

TEST(SystemInfo, ConfiguredReleaseMustBeExactlyTwoNumbers) {
  using R = std::optional<std::pair<long, long>>;
  struct {
    const char* value;
    R expected;
  } cases[] = {
      {"10.15", R{{10, 15}}}, {"6.1", R{{6, 1}}},  {"0.0", R{{0, 0}}},  {"010.04", R{{10, 4}}},
      {"", std::nullopt},     {"6", std::nullopt}, {"6.", std::nullopt}, {".1", std::nullopt},
      {"6.1.2", std::nullopt}, {"6.1-rc1", std::nullopt}, {" 6.1", std::nullopt}, {"6.1 ", std::nullopt},
      {"-6.1", std::nullopt}, {"+6.1", std::nullopt}, {"6,1", std::nullopt}, {"a.b", std::nullopt},
      {"1234567890.1", std::nullopt},  // out of range rather than wrapped
  };
  // "010.04" gives {10, 4}, so leading zeros are read as decimal; signs, spaces, extra parts,
  // suffixes and other separators each make the whole value refused.
  for (const auto& c : cases) EXPECT_EQ(configured(c.value), c.expected) << "'" << c.value << "'";
}

TEST(FakeSystemInfo, ReportsWhatWasSet) {
  FakeSystemInfo info;
  // Until setRelease is called, the fake reports no release.
  EXPECT_FALSE(info.systemRelease());
  info.setRelease(SystemRelease{10, 4});
  ASSERT_TRUE(info.systemRelease());
  EXPECT_EQ(info.systemRelease()->major, 10);
  EXPECT_EQ(info.systemRelease()->minor, 4);
}

}  // namespace
}  // namespace platform
