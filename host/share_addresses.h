// The addresses under which visitors can reach this machine's server, as links to share.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host/interface_list.h"

namespace qv {

// One address of one interface, with the interface's name.
using NamedInterface = InterfaceAddress;
// Lists the interfaces' addresses in the system's order; returns false when they cannot be read.
using NamedInterfaceLister = InterfaceLister;
// The system's own list.
inline bool SystemNamedInterfaces(std::vector<NamedInterface>& entries) {
    return SystemInterfaces(entries);
}

// One link to share.
struct ShareAddress {
    // The full link: "http://192.168.1.20/", "http://[2001:db8::1]:8080/", "http://box.local/".
    std::string link;
    // The interface's name; empty for the machine's name.
    std::string interface_name;
    // The dotted IPv4 address behind the link; empty for IPv6 and the machine's name.
    std::string address4;
};

// The links for `port` (":N" only when not 80): each IPv4 address of a running interface that is
// not the loopback, each global IPv6 address of one (no link-local, loopback or multicast) when
// `with_ipv6` (the server listens on IPv6 too), in the listed order, then
// `http://<mdns_host>.local/` when `mdns_host` is given.
std::vector<ShareAddress> ShareAddresses(const std::vector<NamedInterface>& entries, int port,
                                         const std::optional<std::string>& mdns_host,
                                         bool with_ipv6);

// This machine's name when "<name>.local" resolves through mDNS (the system's name service lists
// mdns for hosts, and the look-up succeeds); nothing otherwise.
std::optional<std::string> MdnsHostName();

}  // namespace qv
