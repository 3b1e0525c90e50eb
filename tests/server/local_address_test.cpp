// The local address rule on made-up interface lists, and the cache that spares a lookup per page.
#include "host/local_address.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>

namespace qv::test {
namespace {

// Runs the address rule on hand-made interface lists and the cache on made-up clock values, so no
// result depends on the machine's network. The rule takes the preferred address if a usable
// interface holds it, otherwise the first usable one in the list, otherwise 127.0.0.1. Usable
// means IPv4, not loopback, and with both of these flags set. LocalAddress asks its lister for
// such a list and keeps the result for five seconds.
constexpr unsigned kRunning = IFF_UP | IFF_RUNNING;

// inet_pton returns 1 only for a valid dotted address, so a slip in a table is reported with its
// text.
InterfaceEntry V4(unsigned flags, const char* dotted) {
    InterfaceEntry entry;
    entry.flags = flags;
    entry.family = AF_INET;
    EXPECT_EQ(inet_pton(AF_INET, dotted, &entry.address4), 1) << dotted;
    return entry;
}

// Leaves the address unset, for entries the rule must pass over by family alone.
InterfaceEntry Other(unsigned flags, int family) {
    InterfaceEntry entry;
    entry.flags = flags;
    entry.family = family;
    return entry;
}

TEST(ChooseLocalAddress, TakesTheChosenAddressWhileARunningInterfaceHoldsIt) {
    const std::vector<InterfaceEntry> entries = {
        V4(kRunning | IFF_LOOPBACK, "127.0.0.1"), V4(kRunning, "172.17.0.1"),
        V4(kRunning, "192.168.77.10"), V4(IFF_UP, "10.9.9.9")};
    const struct {
        const char* name;
        const char* preferred;
        const char* expected;
    } rows[] = {
        {"none chosen", "", "172.17.0.1"},
        {"a later interface's address", "192.168.77.10", "192.168.77.10"},
        {"an address no interface holds", "192.168.77.11", "172.17.0.1"},
        {"an interface that is not running", "10.9.9.9", "172.17.0.1"},
        {"the loopback", "127.0.0.1", "172.17.0.1"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(ChooseLocalAddress(entries, row.preferred), row.expected);
    }
    // A preferred address is never returned on trust: with no interface holding it, the loopback
    // address is given.
    EXPECT_EQ(ChooseLocalAddress({}, "192.168.77.10"), "127.0.0.1");
}

TEST(ChooseLocalAddress, TakesTheFirstRunningIpv4AddressOffTheLoopback) {
    const struct {
        const char* name;
        std::vector<InterfaceEntry> entries;
        const char* expected;
    } rows[] = {
        {"no interfaces", {}, "127.0.0.1"},
        {"the loopback only", {V4(kRunning | IFF_LOOPBACK, "127.0.0.1")}, "127.0.0.1"},
        {"one LAN address after the loopback",
         {V4(kRunning | IFF_LOOPBACK, "127.0.0.1"), V4(kRunning, "192.168.1.20")},
         "192.168.1.20"},
        {"several interfaces, in the listed order",
         {V4(kRunning | IFF_LOOPBACK, "127.0.0.1"), V4(kRunning, "10.0.0.5"),
          V4(kRunning, "192.168.1.20")},
         "10.0.0.5"},
        {"a link-local address is an address of the link",
         {V4(kRunning, "169.254.7.9"), V4(kRunning, "192.168.1.20")},
         "169.254.7.9"},
        {"an interface that is down or not running is passed over",
         {V4(IFF_UP, "10.0.0.1"), V4(IFF_RUNNING, "10.0.0.2"), V4(kRunning, "10.0.0.3")},
         "10.0.0.3"},
        {"IPv6, packet and address-less entries are passed over",
         {Other(kRunning, AF_INET6), Other(kRunning, AF_PACKET), Other(kRunning, AF_UNSPEC),
          V4(kRunning, "172.16.0.4")},
         "172.16.0.4"},
        {"a loopback flag on a LAN-looking address still marks it internal",
         {V4(kRunning | IFF_LOOPBACK, "192.168.9.9")},
         "127.0.0.1"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(ChooseLocalAddress(row.entries), row.expected);
    }
}

TEST(LocalAddress, LooksAgainOnlyAfterFiveSecondsAndFallsBackWhenTheListFails) {
    int lookups = 0;
    std::string current = "192.168.1.20";
    bool fails = false;
    // The lister captures the variables by reference, so the test can change what the next lookup
    // finds and count the lookups.
    LocalAddress address([&](std::vector<InterfaceEntry>& entries) {
        ++lookups;
        if (fails) return false;
        entries = {V4(kRunning, current.c_str())};
        return true;
    });
    EXPECT_EQ(address.Get(1'000), "192.168.1.20");
    current = "192.168.1.21";
    // Times are in milliseconds. The lookup made at 1000 is 4999 old here and still serves the old
    // address; at 6000 it is 5000 old and the list is read again.
    EXPECT_EQ(address.Get(5'999), "192.168.1.20");
    EXPECT_EQ(lookups, 1);
    EXPECT_EQ(address.Get(6'000), "192.168.1.21");
    fails = true;
    // Another 5000 have passed, so a lookup is due. It fails, and the fallback is given instead of
    // the last good address.
    EXPECT_EQ(address.Get(11'000), "127.0.0.1");
    EXPECT_EQ(lookups, 3);

    // A new lister is asked at once, whatever the cache held.
    address.SetLister(SingleInterface("192.0.2.7"));
    // Only 1 ms after the last lookup, so the new address shows that setting a lister drops the
    // cached one.
    EXPECT_EQ(address.Get(11'001), "192.0.2.7");
    address.SetLister(SingleInterface("not an address"));
    EXPECT_EQ(address.Get(11'002), "127.0.0.1");
}

}  // namespace
}  // namespace qv::test
