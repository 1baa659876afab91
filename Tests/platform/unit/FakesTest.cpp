/*
 * Checks the test doubles FakeProcesses and FakeAppLookup: answers configured per program or by
 * default, and every call recorded in order, failed ones included, so other tests can assert what
 * was run or looked up.
 */
#include <gtest/gtest.h>

#include "FakeAppLookup.h"
#include "FakeProcesses.h"

namespace platform {
namespace {

// Per-program results override the default; an unconfigured program gets 0 until setRunResult(7)
// changes the default, and spawn succeeds unless set false. runCalls keeps all four runs,
// including the nullopt one.
TEST(FakeProcesses, RecordsCallsAndAnswersPerProgram) {
  FakeProcesses processes;
  processes.setRunResult("/bin/cp", 1);
  processes.setRunResult("/bin/false", std::nullopt);
  processes.setSpawnResult("/bad", false);
  EXPECT_EQ(processes.runAndWait("/bin/cp", {"a", "b"}), 1);
  EXPECT_EQ(processes.runAndWait("/bin/false", {}), std::nullopt);
  EXPECT_EQ(processes.runAndWait("/other", {"x"}), 0);
  processes.setRunResult(7);
  EXPECT_EQ(processes.runAndWait("/other", {}), 7);
  EXPECT_FALSE(processes.spawn("/bad", {"1"}));
  EXPECT_TRUE(processes.spawn("/good", {}));
  using Call = FakeProcesses::Call;
  EXPECT_EQ(processes.runCalls(), (std::vector<Call>{{"/bin/cp", {"a", "b"}}, {"/bin/false", {}}, {"/other", {"x"}},
                                                     {"/other", {}}}));
  EXPECT_EQ(processes.spawnCalls(), (std::vector<Call>{{"/bad", {"1"}}, {"/good", {}}}));

  processes.setRunningProcesses({{12, "/a/X.app/Contents/MacOS/x", "jp.co.orvo.X"}});
  ASSERT_EQ(processes.runningProcesses().size(), 1u);
  EXPECT_EQ(processes.runningProcesses()[0].bundleIdentifier, "jp.co.orvo.X");
}

// Lookup is exact and case-sensitive, and lookups() records every query, misses and the one after
// removal included.
TEST(FakeAppLookup, MapsIdentifiersToPaths) {
  FakeAppLookup apps;
  apps.add("jp.co.orvo.A", "/Apps/A.app");
  EXPECT_EQ(apps.findApplication("jp.co.orvo.A"), "/Apps/A.app");
  EXPECT_EQ(apps.findApplication("jp.co.orvo.a"), std::nullopt);
  apps.remove("jp.co.orvo.A");
  EXPECT_EQ(apps.findApplication("jp.co.orvo.A"), std::nullopt);
  EXPECT_EQ(apps.lookups(), (std::vector<std::string>{"jp.co.orvo.A", "jp.co.orvo.a", "jp.co.orvo.A"}));
}

}  // namespace
}  // namespace platform
