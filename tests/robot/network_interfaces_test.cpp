/*
 * Checks that DescribeInterfaceProblem turns a requested interface name and a list of interfaces
 * into a message only when the name is missing or down, and that ListNetworkInterfaces reports the
 * same interfaces, in the same order and with the same up flag, as a direct reading through
 * if_nameindex and SIOCGIFFLAGS.
 */
#include <gtest/gtest.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "quorvel/robot/channel/network_interfaces.hpp"

namespace quorvel::robot {
namespace {

// One table row: `what` labels a failure, and `expected` is the exact message, where an empty
// string means no problem to report.
struct ProblemCase {
  const char* what;
  std::string name;
  std::vector<NetworkInterface> interfaces;
  std::string expected;
};

TEST(DescribeInterfaceProblemTest, NamesTheInterfaceAndThoseThatExist) {
  // ifb0 is down, so it is the only entry listed with the suffix "(down)"; lo and eth0 are up.
  const std::vector<NetworkInterface> machine = {{"lo", true}, {"eth0", true}, {"ifb0", false}};
  const std::vector<ProblemCase> cases = {
      {"missing", "eth7", machine,
       "network interface \"eth7\" does not exist; the interfaces here: lo, eth0, ifb0 (down)"},
      {"down", "ifb0", machine, "network interface \"ifb0\" is down; the interfaces here: lo, eth0, ifb0 (down)"},
      {"up: the fault lies elsewhere", "eth0", machine, ""},
      {"the library's choice", "", machine, ""},
      {"names compare whole", "eth", machine,
       "network interface \"eth\" does not exist; the interfaces here: lo, eth0, ifb0 (down)"},
      {"nothing readable", "lo", {}, "network interface \"lo\" does not exist; no interface can be read here"},
  };
  for (const ProblemCase& c : cases) {
    EXPECT_EQ(DescribeInterfaceProblem(c.name, c.interfaces), c.expected) << c.what;
  }
}

// The list against a second reading of the kernel's: if_nameindex and the interface flags.
TEST(ListNetworkInterfacesTest, ListsEveryInterfaceOnceWithWhetherItIsUp) {
  std::vector<NetworkInterface> expected;
  struct if_nameindex* names = if_nameindex();
  ASSERT_NE(names, nullptr);
  const int probe = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(probe, 0);
  // The array from if_nameindex ends at an entry whose index is 0.
  for (const struct if_nameindex* entry = names; entry->if_index != 0; ++entry) {
    ifreq request{};
    // Copies at most IFNAMSIZ - 1 bytes into the zeroed request, so the name stays NUL-terminated.
    std::strncpy(request.ifr_name, entry->if_name, IFNAMSIZ - 1);
    ASSERT_EQ(ioctl(probe, SIOCGIFFLAGS, &request), 0) << entry->if_name;
    // Up means IFF_UP is set in the flags; entries follow if_nameindex order, which the comparison
    // below also requires of the listed interfaces.
    expected.push_back({entry->if_name, (request.ifr_flags & IFF_UP) != 0});
  }
  // Both are released before the comparison, whose ASSERTs may return from the test early.
  close(probe);
  if_freenameindex(names);

  const std::vector<NetworkInterface> listed = ListNetworkInterfaces();
  ASSERT_EQ(listed.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(listed[i].name, expected[i].name) << i;
    EXPECT_EQ(listed[i].up, expected[i].up) << expected[i].name;
  }
}

}  // namespace
}  // namespace quorvel::robot
