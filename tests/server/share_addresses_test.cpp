// The links to share, from made-up interface lists.
#include "host/share_addresses.h"

#include <gtest/gtest.h>
#include <net/if.h>

#include "tests/kit/named_interface.h"

namespace qv::test {
namespace {

// Runs ShareAddresses on made-up interface entries and compares the links it returns, so the
// outcome does not depend on the network of the machine that runs the test. Links reduces each
// result to its URL, which lets one comparison check both the selection and the order; the other
// fields are looked at separately afterwards.
constexpr unsigned kRunning = IFF_UP | IFF_RUNNING;

std::vector<std::string> Links(const std::vector<ShareAddress>& addresses) {
    std::vector<std::string> links;
    links.reserve(addresses.size());
    for (const ShareAddress& address : addresses) links.push_back(address.link);
    return links;
}

TEST(ShareAddresses, ListsWhatAVisitorCouldUseInTheListedOrder) {
    // Five of the eight entries must give no link: both loopback ones, link-local fe80::1,
    // multicast ff02::1, and docker0, which is up but lacks IFF_RUNNING.
    const std::vector<NamedInterface> entries = {
        Named("lo", kRunning | IFF_LOOPBACK, "127.0.0.1"),
        Named("lo", kRunning | IFF_LOOPBACK, "::1"),
        Named("eth0", kRunning, "192.168.77.10"),
        Named("eth0", kRunning, "fe80::1"),
        Named("eth0", kRunning, "2001:db8::7"),
        Named("eth0", kRunning, "ff02::1"),
        Named("docker0", IFF_UP, "172.17.0.1"),
        Named("wlan0", kRunning, "10.0.0.9"),
    };
    struct Row {
        const char* name;
        int port;
        std::optional<std::string> mdns;
        bool with_ipv6;
        std::vector<std::string> expected;
    };
    // Port 80 is the default of http and is left out of the link. An IPv6 address goes in
    // brackets, which keeps its colons apart from the one before the port.
    const Row rows[] = {
        {"port 80 without a machine name",
         80,
         std::nullopt,
         true,
         {"http://192.168.77.10/", "http://[2001:db8::7]/", "http://10.0.0.9/"}},
        {"another port and the machine name",
         8080,
         "box",
         true,
         {"http://192.168.77.10:8080/", "http://[2001:db8::7]:8080/", "http://10.0.0.9:8080/",
          "http://box.local:8080/"}},
        {"a server without IPv6",
         80,
         "box",
         false,
         {"http://192.168.77.10/", "http://10.0.0.9/", "http://box.local/"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Links(ShareAddresses(entries, row.port, row.mdns, row.with_ipv6)), row.expected);
    }
    const std::vector<ShareAddress> links = ShareAddresses(entries, 80, "box", true);
    EXPECT_EQ(links[0].interface_name, "eth0");
    EXPECT_EQ(links[0].address4, "192.168.77.10");
    EXPECT_EQ(links[1].address4, "");
    // The fourth link is the one for box.local, which belongs to no single interface.
    EXPECT_EQ(links[3].interface_name, "");
    EXPECT_TRUE(ShareAddresses({}, 80, std::nullopt, true).empty());
}

}  // namespace
}  // namespace qv::test
