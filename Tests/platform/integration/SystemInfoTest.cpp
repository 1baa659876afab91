/*
 * With an empty Environment, makeSystemInfo must report the running kernel's release, whose major
 * and minor equal the first two dot-separated numbers of uname's release string.
 */
#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <cstdio>

#include "platform/Environment.h"
#include "platform/Services.h"

namespace platform {
namespace {

TEST(SystemInfo, RunningKernelReleaseWhenNotConfigured) {
  utsname names{};
  ASSERT_EQ(uname(&names), 0);
  long major = -1, minor = -1;
  ASSERT_EQ(std::sscanf(names.release, "%ld.%ld", &major, &minor), 2) << names.release;
  auto release = makeSystemInfo(Environment{})->systemRelease();
  ASSERT_TRUE(release) << names.release;
  EXPECT_EQ(release->major, major);
  EXPECT_EQ(release->minor, minor);
}

}  // namespace
}  // namespace platform
