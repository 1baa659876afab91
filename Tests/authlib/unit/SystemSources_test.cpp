/*
 * Checks two Linux-backed sources: reachability read from a route table in /proc/net/route's
 * tab-separated layout, and a platform UUID derived from a machine-id file. Each case writes its
 * input into a TempDir. Only the last test reads the real system id, and it compares the result
 * with systemd's own derivation.
 */
#include <gtest/gtest.h>
#include <systemd/sd-id128.h>

#include <cstdio>

#include "NetworkReachability.h"
#include "PlatformUuidSource.h"
#include "TempDir.h"

namespace {

constexpr const char* kRouteHeader =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";

TEST(RouteTableReachability, OnlyAnUpDefaultRouteCounts) {
  TempDir temp;
  const struct {
    const char* label;
    std::string table;
    bool reachable;
  } cases[] = {
      {"default route", std::string(kRouteHeader) + "eth0\t00000000\t0102A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n",
       true},
      {"only a local network", std::string(kRouteHeader) + "eth0\t0002A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n",
       false},
      {"default route down", std::string(kRouteHeader) + "eth0\t00000000\t0102A8C0\t0002\t0\t0\t100\t00000000\t0\t0\t0\n",
       false},
      {"unreachable default", std::string(kRouteHeader) + "lo\t00000000\t00000000\t0201\t0\t0\t0\t00000000\t0\t0\t0\n",
       false},
      {"header only", kRouteHeader, false},
      {"garbage", "nonsense\nmore nonsense zz\n", false},
  };
  // Only a row with destination 00000000 and the up flag (0x1) counts. 0003 is up with a gateway,
  // 0002 lacks up, and 0201 also carries the reject flag. A header-only, unparsable or missing
  // file gives false.
  for (const auto& c : cases) {
    std::string path = temp.writeFile("route", c.table);
    EXPECT_EQ(NetworkReachability::fromRouteTable(path)->defaultRouteReachable(), c.reachable) << c.label;
  }
  EXPECT_FALSE(NetworkReachability::fromRouteTable(temp / "missing")->defaultRouteReachable());
}

TEST(MachineIdUuidSource, ApplicationSpecificUuidFromTheMachineId) {
  TempDir temp;
  // Expected values computed apart from this code: HMAC-SHA256 keyed with the
  // id's bytes over the application id, version and variant bits set.
  constexpr const char* kDerived = "c90c77cb-dc4a-46e5-84c8-8eb35ef2600b";
  const struct {
    const char* label;
    std::optional<std::string> content;
    std::optional<std::string> expected;
  } cases[] = {
      {"machine id", "0123456789abcdef0123456789abcdef\n", kDerived},
      {"upper case, no line end", "0123456789ABCDEF0123456789ABCDEF", kDerived},
      {"in UUID form", "01234567-89ab-cdef-0123-456789abcdef\n", kDerived},
      {"unset", "00000000000000000000000000000000\n", std::nullopt},
      {"placeholder", "ffffffffffffffffffffffffffffffff\n", std::nullopt},
      {"not yet made", "uninitialized\n", std::nullopt},
      {"too short", "0123456789abcdef\n", std::nullopt},
      {"too long", std::string(100, 'a') + "\n", std::nullopt},
      {"empty", "", std::nullopt},
      {"missing", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    // Lower or upper case, with or without a line end, and the dashed form all give the same
    // derivation. The unset or placeholder ids, "uninitialized", a wrong length, an empty file or
    // no file give no UUID.
    std::string path = c.content ? temp.writeFile("machine-id", *c.content) : temp / "no-id";
    EXPECT_EQ(PlatformUuidSource::fromMachineId(path)->platformUuid(), c.expected) << c.label;
  }
}

// The same derivation as the system library's for this machine, so other
// programs can compute the identifier too.
TEST(MachineIdUuidSource, MatchesTheSystemLibraryOnThisMachine) {
  sd_id128_t application{};
  ASSERT_EQ(sd_id128_from_string(PlatformUuidSource::kApplicationId, &application), 0);
  sd_id128_t expected{};
  // The system library derives from this machine's own id; without a usable one the comparison is
  // skipped rather than failed.
  if (sd_id128_get_machine_app_specific(application, &expected) < 0) GTEST_SKIP() << "no usable /etc/machine-id";
  char text[37];
  // Formats systemd's result as lower-case dashed UUID text so it compares directly with
  // platformUuid's string.
  std::snprintf(text, sizeof text, SD_ID128_UUID_FORMAT_STR, SD_ID128_FORMAT_VAL(expected));
  auto derived = PlatformUuidSource::fromMachineId()->platformUuid();
  EXPECT_EQ(derived, std::string(text));
}

}  // namespace
