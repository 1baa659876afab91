/*
 * Decides whether the computer has a usable IPv4 default route by rereading the routing-table text
 * on each call. It looks for a route whose destination and mask are both zero, marked up and not
 * reject. No state is kept between calls beyond the file path.
 */
#include <fstream>
#include <sstream>

#include "NetworkReachability.h"

namespace {

constexpr unsigned long kRouteUp = 0x0001;      // RTF_UP
constexpr unsigned long kRouteReject = 0x0200;  // RTF_REJECT: an "unreachable" route

class RouteTableReachability final : public NetworkReachability {
 public:
  explicit RouteTableReachability(std::string path) : path_(std::move(path)) {}

  bool defaultRouteReachable() const override {
    std::ifstream in(path_);
    std::string line;
    // A file that cannot be opened, or is empty, counts as unreachable.
    if (!in || !std::getline(in, line)) return false;  // the column header
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string iface, destination, gateway, flagsHex, refCnt, use, metric, mask;
      // Lines with fewer than eight columns are skipped rather than treated as an error.
      if (!(fields >> iface >> destination >> gateway >> flagsHex >> refCnt >> use >> metric >> mask)) continue;
      unsigned long flags = std::stoul(flagsHex, nullptr, 16);
      // Example: destination "00000000", mask "00000000" and flags "0003" give true. Flags with
      // the 0x0200 bit set, or without the 0x0001 bit, do not match.
      if (destination == "00000000" && mask == "00000000" && (flags & kRouteUp) && !(flags & kRouteReject))
        return true;
    }
    return false;
  }

 private:
  std::string path_;
};

}  // namespace

std::shared_ptr<NetworkReachability> NetworkReachability::fromRouteTable(std::string path) {
  return std::make_shared<RouteTableReachability>(std::move(path));
}
