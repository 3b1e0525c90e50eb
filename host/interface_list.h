// The system's list of interface addresses, read in one place, and the one seam that stands for it.
#pragma once

#include <netinet/in.h>

#include <functional>
#include <string>
#include <vector>

namespace qv {

// One IPv4 or IPv6 address of one network interface, as the system lists it.
struct InterfaceAddress {
    // The interface's name ("eth0"); empty when the system gives none.
    std::string name;
    // The interface's flags (`IFF_UP`, `IFF_RUNNING`, `IFF_LOOPBACK`, ...).
    unsigned flags = 0;
    // `AF_INET` or `AF_INET6`; a made-up entry of another family is passed over by every user.
    int family = AF_UNSPEC;
    // The address when `family` is `AF_INET`.
    in_addr address4{};
    // The address when `family` is `AF_INET6`.
    in6_addr address6{};

    // Up, running and not the loopback: an interface that visitors on the LAN can reach.
    bool IsLanReachable() const;
    // The address as text ("192.168.1.20", "2001:db8::1"); empty for another family.
    std::string Text() const;
};

// Lists the interfaces' addresses in the system's order; returns false, leaving `entries` as it
// was, when they cannot be read.
using InterfaceLister = std::function<bool(std::vector<InterfaceAddress>&)>;

// The system's own list: every IPv4 and IPv6 address of every interface, from one walk of the
// system's interface list.
bool SystemInterfaces(std::vector<InterfaceAddress>& entries);

// A lister that reports running LAN interfaces with these dotted IPv4 addresses, in this order; it
// fails when one of them is no address.
InterfaceLister LanInterfaces(const std::vector<std::string>& dotted);
// A lister that reports one running LAN interface with `dotted` as its address.
InterfaceLister SingleInterface(const std::string& dotted);

// The text of each address of `entries`, IPv4 and IPv6, in their order.
std::vector<std::string> AddressTexts(const std::vector<InterfaceAddress>& entries);

// The addresses of this machine's interfaces, IPv4 and IPv6, as text; empty when they cannot be
// listed.
std::vector<std::string> OwnInterfaceAddresses();

}  // namespace qv
