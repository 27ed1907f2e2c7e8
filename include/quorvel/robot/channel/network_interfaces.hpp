// The network interfaces of this machine, and what is wrong with one that cannot carry the
// DDS domain. The channel factory adds this to the DDS library's bare "Error" when a domain
// cannot start on the interface it was given.
#pragma once

#include <string>
#include <vector>

namespace quorvel::robot {

struct NetworkInterface {
  std::string name;
  bool up = false;
};

// The interfaces of the calling thread's network namespace, in index order (getifaddrs).
// Empty when they cannot be read.
std::vector<NetworkInterface> ListNetworkInterfaces();

// Why a DDS domain cannot start on `name`, among `interfaces`, for a message:
//   not among them: "network interface \"<name>\" does not exist; the interfaces here: lo,
//   eth0, ifb0 (down)" (or "...; no interface can be read here");
//   among them but down: "network interface \"<name>\" is down; the interfaces here: ...".
// Empty for an empty name (the DDS library chose the interface itself) and for an
// interface that is up: the fault lies elsewhere then.
std::string DescribeInterfaceProblem(const std::string& name, const std::vector<NetworkInterface>& interfaces);

}  // namespace quorvel::robot
