// One walk of the system's interface list.
#include "host/interface_list.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>

#include <array>

namespace qv {

// Turns the system's interface addresses into a plain vector of entries, and the entries into
// text. SystemInterfaces makes the walk, and OwnInterfaceAddresses passes its result through
// AddressTexts, which leaves out entries without a text form. LanInterfaces and SingleInterface
// build a function of the same shape from given addresses, so code that takes an InterfaceLister
// runs the same way on either. Both kinds of lister write to the caller's vector only on success.
bool InterfaceAddress::IsLanReachable() const {
    return (flags & IFF_UP) != 0 && (flags & IFF_RUNNING) != 0 && (flags & IFF_LOOPBACK) == 0;
}

std::string InterfaceAddress::Text() const {
    std::array<char, INET6_ADDRSTRLEN> text{};
    const void* address = family == AF_INET    ? static_cast<const void*>(&address4)
                          : family == AF_INET6 ? static_cast<const void*>(&address6)
                                               : nullptr;
    // For another family the null test comes first, so inet_ntop is not called.
    if (address == nullptr || inet_ntop(family, address, text.data(), text.size()) == nullptr) {
        return {};
    }
    return text.data();
}

bool SystemInterfaces(std::vector<InterfaceAddress>& entries) {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return false;
    std::vector<InterfaceAddress> found;
    for (const ifaddrs* item = list; item != nullptr; item = item->ifa_next) {
        // An interface without an address, or with one of another family (a link layer's), holds
        // nothing a visitor or a block rule could name.
        if (item->ifa_addr == nullptr) continue;
        InterfaceAddress entry;
        entry.name = item->ifa_name != nullptr ? item->ifa_name : "";
        entry.flags = item->ifa_flags;
        entry.family = item->ifa_addr->sa_family;
        if (entry.family == AF_INET) {
            entry.address4 = reinterpret_cast<const sockaddr_in*>(item->ifa_addr)->sin_addr;
        } else if (entry.family == AF_INET6) {
            entry.address6 = reinterpret_cast<const sockaddr_in6*>(item->ifa_addr)->sin6_addr;
        } else {
            continue;
        }
        found.push_back(std::move(entry));
    }
    // Each entry holds its own copy of the name and address, so `found` stays valid once the list
    // is freed.
    freeifaddrs(list);
    entries = std::move(found);
    return true;
}

InterfaceLister LanInterfaces(const std::vector<std::string>& dotted) {
    std::vector<InterfaceAddress> listed;
    bool valid = true;
    for (const std::string& address : dotted) {
        InterfaceAddress entry;
        entry.flags = IFF_UP | IFF_RUNNING;
        entry.family = AF_INET;
        // Once one address fails to parse, `valid` stays false and inet_pton is skipped for the
        // rest. The entries still collected are not handed out, because the lister then fails on
        // every call.
        valid = valid && inet_pton(AF_INET, address.c_str(), &entry.address4) == 1;
        listed.push_back(entry);
    }
    // The captures are copies, so the lister may outlive `dotted` and be called repeatedly with
    // the same result.
    return [listed, valid](std::vector<InterfaceAddress>& entries) {
        if (!valid) return false;
        entries = listed;
        return true;
    };
}

InterfaceLister SingleInterface(const std::string& dotted) { return LanInterfaces({dotted}); }

std::vector<std::string> AddressTexts(const std::vector<InterfaceAddress>& entries) {
    std::vector<std::string> texts;
    for (const InterfaceAddress& entry : entries) {
        std::string text = entry.Text();
        if (!text.empty()) texts.push_back(std::move(text));
    }
    return texts;
}

std::vector<std::string> OwnInterfaceAddresses() {
    std::vector<InterfaceAddress> entries;
    return SystemInterfaces(entries) ? AddressTexts(entries) : std::vector<std::string>{};
}

}  // namespace qv
