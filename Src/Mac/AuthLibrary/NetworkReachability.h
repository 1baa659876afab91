#pragma once

#include <memory>
#include <string>

// Whether this computer has a route to the outside world, asked before any
// connection is attempted.
class NetworkReachability {
 public:
  virtual ~NetworkReachability() = default;
  // True when the IPv4 default route is up; failure to ask counts as false.
  virtual bool defaultRouteReachable() const = 0;

  // Reads the kernel's IPv4 routing table in its /proc text form.
  static std::shared_ptr<NetworkReachability> fromRouteTable(std::string path = "/proc/net/route");
};
