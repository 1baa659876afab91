#include <gtest/gtest.h>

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
  for (const auto& c : cases) {
    std::string path = temp.writeFile("route", c.table);
    EXPECT_EQ(NetworkReachability::fromRouteTable(path)->defaultRouteReachable(), c.reachable) << c.label;
  }
  EXPECT_FALSE(NetworkReachability::fromRouteTable(temp / "missing")->defaultRouteReachable());
}

TEST(SystemFilesUuidSource, ProductUuidThenMachineIdThenNone) {
  TempDir temp;
  std::string machineId = temp.writeFile("machine-id", "0123456789abcdef0123456789abcdef\n");
  const struct {
    const char* label;
    std::optional<std::string> product;
    bool haveMachineId;
    std::optional<std::string> expected;
  } cases[] = {
      {"product UUID", "4C4C4544-0032-3510-8030-B4C04F4B4D32\n", true, "4C4C4544-0032-3510-8030-B4C04F4B4D32"},
      {"unreadable product UUID", std::nullopt, true, "0123456789abcdef0123456789abcdef"},
      {"unset product UUID", "00000000-0000-0000-0000-000000000000\n", true, "0123456789abcdef0123456789abcdef"},
      {"placeholder product UUID", "FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF\n", true, "0123456789abcdef0123456789abcdef"},
      {"nothing", std::nullopt, false, std::nullopt},
  };
  for (const auto& c : cases) {
    std::string product = c.product ? temp.writeFile("product_uuid", *c.product) : temp / "no-product";
    auto source = PlatformUuidSource::fromSystemFiles(product, c.haveMachineId ? machineId : temp / "no-id");
    EXPECT_EQ(source->platformUuid(), c.expected) << c.label;
  }
}

}  // namespace
