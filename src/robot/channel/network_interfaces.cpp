/*
 * Builds a list of local network interfaces from getifaddrs, merging the several address entries
 * of each interface into one record that counts as up when any of its entries carries IFF_UP.
 * DescribeInterfaceProblem checks a requested name against such a list. It returns an empty string
 * when the name is empty or names an up interface, and otherwise a message saying the interface is
 * missing or down, followed by every listed name.
 */
#include "quorvel/robot/channel/network_interfaces.hpp"

#include <ifaddrs.h>
#include <net/if.h>

#include <algorithm>

namespace quorvel::robot {
namespace {

std::string InterfaceList(const std::vector<NetworkInterface>& interfaces) {
  // The list is empty when getifaddrs failed or reported nothing.
  if (interfaces.empty()) {
    return "no interface can be read here";
  }
  std::string list = "the interfaces here: ";
  const char* separator = "";
  for (const NetworkInterface& interface : interfaces) {
    // For example, eth0 up and wlan0 down give "the interfaces here: eth0, wlan0 (down)".
    list += separator + interface.name + (interface.up ? "" : " (down)");
    separator = ", ";
  }
  return list;
}

}  // namespace

std::vector<NetworkInterface> ListNetworkInterfaces() {
  std::vector<NetworkInterface> interfaces;
  ifaddrs* addresses = nullptr;
  // A failure yields an empty list rather than an error, so every requested name then reads as
  // missing.
  if (getifaddrs(&addresses) != 0) {
    return interfaces;
  }
  // One entry per address family and address: an interface appears several times.
  for (const ifaddrs* entry = addresses; entry != nullptr; entry = entry->ifa_next) {
    const std::string name = entry->ifa_name;
    const bool up = (entry->ifa_flags & IFF_UP) != 0;
    auto known = std::find_if(interfaces.begin(), interfaces.end(),
                              [&name](const NetworkInterface& interface) { return interface.name == name; });
    if (known == interfaces.end()) {
      interfaces.push_back({name, up});
    } else {
      // The merged record is up if any of its entries is up, whatever order the entries come in.
      known->up = known->up || up;
    }
  }
  freeifaddrs(addresses);
  return interfaces;
}

std::string DescribeInterfaceProblem(const std::string& name, const std::vector<NetworkInterface>& interfaces) {
  if (name.empty()) {
    return "";
  }
  const std::string quoted = "network interface \"" + name + "\"";
  const auto found = std::find_if(interfaces.begin(), interfaces.end(),
                                  [&name](const NetworkInterface& interface) { return interface.name == name; });
  if (found == interfaces.end()) {
    return quoted + " does not exist; " + InterfaceList(interfaces);
  }
  return found->up ? "" : quoted + " is down; " + InterfaceList(interfaces);
}

}  // namespace quorvel::robot
