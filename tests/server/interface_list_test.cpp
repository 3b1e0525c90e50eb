// The one interface list: the texts of its addresses, and the system's list as every user reads it.
#include "host/interface_list.h"

#include <gtest/gtest.h>
#include <net/if.h>

#include "tests/kit/named_interface.h"

namespace qv::test {
namespace {

// Checks how interface entries turn into address texts and which count as reachable from the LAN,
// using entries built by hand, the list of the machine running the test, and listers made from
// given addresses. This constant joins the two flags that an entry needs to be reachable.
constexpr unsigned kRunning = IFF_UP | IFF_RUNNING;

TEST(InterfaceList, GivesTheTextOfEachIpv4AndIpv6AddressInTheListedOrder) {
    // An entry without an IP address has an empty text and is left out, so the four entries below
    // give three texts.
    InterfaceAddress packet;
    packet.name = "eth0";
    packet.flags = kRunning;
    packet.family = AF_PACKET;
    const std::vector<InterfaceAddress> entries = {
        Named("lo", kRunning | IFF_LOOPBACK, "127.0.0.1"), packet,
        Named("eth0", IFF_UP, "2001:db8::7"), Named("eth0", kRunning, "192.168.77.10")};
    // The IPv6 entry is up but not running and is still listed: flags do not filter the texts.
    EXPECT_EQ(AddressTexts(entries),
              (std::vector<std::string>{"127.0.0.1", "2001:db8::7", "192.168.77.10"}));
    EXPECT_EQ(packet.Text(), "");

    const struct {
        const char* name;
        unsigned flags;
        bool reachable;
    } rows[] = {
        {"up and running", kRunning, true},
        {"the loopback", kRunning | IFF_LOOPBACK, false},
        {"up, not running", IFF_UP, false},
        {"running, not up", IFF_RUNNING, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Named("eth0", row.flags, "192.0.2.1").IsLanReachable(), row.reachable);
    }
}

TEST(InterfaceList, TheSystemsListHoldsOnlyAddressesThatHaveAText) {
    std::vector<InterfaceAddress> entries;
    // The addresses differ between machines, so only properties that hold for each entry are
    // checked.
    ASSERT_TRUE(SystemInterfaces(entries));
    for (const InterfaceAddress& entry : entries) {
        SCOPED_TRACE(entry.name);
        EXPECT_TRUE(entry.family == AF_INET || entry.family == AF_INET6);
        EXPECT_FALSE(entry.Text().empty());
    }
    EXPECT_EQ(OwnInterfaceAddresses(), AddressTexts(entries));
}

TEST(InterfaceList, MadeUpListersFailOnAnythingButDottedAddresses) {
    std::vector<InterfaceAddress> entries;
    ASSERT_TRUE(LanInterfaces({"192.0.2.1", "192.0.2.2"})(entries));
    EXPECT_EQ(AddressTexts(entries), (std::vector<std::string>{"192.0.2.1", "192.0.2.2"}));
    EXPECT_TRUE(entries[0].IsLanReachable());
    // One IPv6 address fails the whole listing, although the address before it is valid.
    EXPECT_FALSE(LanInterfaces({"192.0.2.1", "2001:db8::1"})(entries));
    EXPECT_FALSE(SingleInterface("box")(entries));
    EXPECT_EQ(entries.size(), 2u) << "a failed listing leaves the list as it was";
}

}  // namespace
}  // namespace qv::test
