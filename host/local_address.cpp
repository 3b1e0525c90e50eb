// The local address rule over the system's interface list.
#include "host/local_address.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>

#include <array>

namespace qv {
namespace {

constexpr unsigned long long kRefreshMs = 5'000;
constexpr const char* kLoopback = "127.0.0.1";

}  // namespace

bool SystemInterfaces(std::vector<InterfaceEntry>& entries) {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return false;
    std::vector<InterfaceEntry> found;
    for (const ifaddrs* item = list; item != nullptr; item = item->ifa_next) {
        InterfaceEntry entry;
        entry.flags = item->ifa_flags;
        if (item->ifa_addr != nullptr) {
            entry.family = item->ifa_addr->sa_family;
            if (entry.family == AF_INET) {
                entry.address4 = reinterpret_cast<const sockaddr_in*>(item->ifa_addr)->sin_addr;
            }
        }
        found.push_back(entry);
    }
    freeifaddrs(list);
    entries = std::move(found);
    return true;
}

std::string ChooseLocalAddress(const std::vector<InterfaceEntry>& entries,
                               const std::string& preferred) {
    std::string first;
    for (const InterfaceEntry& entry : entries) {
        const bool usable = (entry.flags & IFF_UP) != 0 && (entry.flags & IFF_RUNNING) != 0;
        if (!usable || (entry.flags & IFF_LOOPBACK) != 0 || entry.family != AF_INET) continue;
        std::array<char, INET_ADDRSTRLEN> text{};
        if (inet_ntop(AF_INET, &entry.address4, text.data(), text.size()) == nullptr) continue;
        if (preferred.empty() || text.data() == preferred) return text.data();
        if (first.empty()) first = text.data();
    }
    // A chosen address that no interface holds any more gives way to the first one.
    return first.empty() ? kLoopback : first;
}

InterfaceLister SingleInterface(const std::string& dotted) {
    InterfaceEntry entry;
    entry.flags = IFF_UP | IFF_RUNNING;
    entry.family = AF_INET;
    const bool valid = inet_pton(AF_INET, dotted.c_str(), &entry.address4) == 1;
    return [entry, valid](std::vector<InterfaceEntry>& entries) {
        if (!valid) return false;
        entries.assign(1, entry);
        return true;
    };
}

InterfaceLister LanInterfaces(const std::vector<std::string>& dotted) {
    std::vector<InterfaceEntry> listed;
    bool valid = true;
    for (const std::string& address : dotted) {
        InterfaceEntry entry;
        entry.flags = IFF_UP | IFF_RUNNING;
        entry.family = AF_INET;
        valid = valid && inet_pton(AF_INET, address.c_str(), &entry.address4) == 1;
        listed.push_back(entry);
    }
    return [listed, valid](std::vector<InterfaceEntry>& entries) {
        if (!valid) return false;
        entries = listed;
        return true;
    };
}

LocalAddress::LocalAddress(InterfaceLister lister) : lister_(std::move(lister)) {}

const std::string& LocalAddress::Get(unsigned long long now_ms) {
    if (!cached_.empty() && now_ms - cached_at_ms_ < kRefreshMs) return cached_;
    std::vector<InterfaceEntry> entries;
    cached_ = lister_ && lister_(entries) ? ChooseLocalAddress(entries, preferred_) : kLoopback;
    cached_at_ms_ = now_ms;
    return cached_;
}

void LocalAddress::SetPreferred(const std::string& dotted) {
    if (dotted == preferred_) return;
    preferred_ = dotted;
    cached_.clear();
}

void LocalAddress::SetLister(InterfaceLister lister) {
    lister_ = std::move(lister);
    cached_.clear();
}

}  // namespace qv
