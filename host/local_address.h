// This machine's address as clients on the LAN reach it: the rule that picks it and its cache.
#pragma once

#include <string>
#include <vector>

#include "host/interface_list.h"

namespace qv {

// An entry of the list the address is chosen from: one address of one interface.
using InterfaceEntry = InterfaceAddress;

// `preferred` when an interface that is up, running and not the loopback holds it; else the first
// IPv4 address of such an interface, else 127.0.0.1.
std::string ChooseLocalAddress(const std::vector<InterfaceEntry>& entries,
                               const std::string& preferred = {});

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
