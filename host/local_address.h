// This machine's address as clients on the LAN reach it: the rule that picks it and its cache.
#pragma once

#include <netinet/in.h>

#include <functional>
#include <string>
#include <vector>

namespace qv {

// One address of one network interface, as the system lists it.
struct InterfaceEntry {
    // The interface's flags (`IFF_UP`, `IFF_RUNNING`, `IFF_LOOPBACK`, ...).
    unsigned flags = 0;
    // The address family; `AF_UNSPEC` for an interface listed without an address.
    int family = AF_UNSPEC;
    // The IPv4 address when `family` is `AF_INET`.
    in_addr address4{};
};

// Lists the interfaces' addresses in the system's order; returns false when they cannot be read.
using InterfaceLister = std::function<bool(std::vector<InterfaceEntry>&)>;

// The system's own list.
bool SystemInterfaces(std::vector<InterfaceEntry>& entries);

// `preferred` when an interface that is up, running and not the loopback holds it; else the first
// IPv4 address of such an interface, else 127.0.0.1.
std::string ChooseLocalAddress(const std::vector<InterfaceEntry>& entries,
                               const std::string& preferred = {});

// A lister that reports one running LAN interface with `dotted` as its address.
InterfaceLister SingleInterface(const std::string& dotted);
// A lister that reports running LAN interfaces with these addresses, in this order.
InterfaceLister LanInterfaces(const std::vector<std::string>& dotted);

// The chosen address, looked up again once it is older than a few seconds, so a changed network
// is seen without a lookup per request.
class LocalAddress {
  public:
    explicit LocalAddress(InterfaceLister lister = SystemInterfaces);
    // The address at the loop time `now_ms`.
    const std::string& Get(unsigned long long now_ms);
    // Uses `lister` from now on and forgets the cached address.
    void SetLister(InterfaceLister lister);
    // The dotted address to choose while an interface holds it (empty: none); forgets the cached
    // address when it changes.
    void SetPreferred(const std::string& dotted);

  private:
    InterfaceLister lister_;
    std::string preferred_;
    std::string cached_;
    unsigned long long cached_at_ms_ = 0;
};

}  // namespace qv
