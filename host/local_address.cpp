// The local address rule over the system's interface list.
#include "host/local_address.h"

#include <utility>

namespace qv {
namespace {

// Picks one IPv4 address from an interface lister and keeps it for a few seconds. Get calls the
// lister and ChooseLocalAddress only when the cached text is empty or too old; both setters force
// that by clearing it.
constexpr unsigned long long kRefreshMs = 5'000;
constexpr const char* kLoopback = "127.0.0.1";

}  // namespace

std::string ChooseLocalAddress(const std::vector<InterfaceEntry>& entries,
                               const std::string& preferred) {
    std::string first;
    for (const InterfaceEntry& entry : entries) {
        if (!entry.IsLanReachable() || entry.family != AF_INET) continue;
        std::string text = entry.Text();
        if (text.empty()) continue;
        if (preferred.empty() || text == preferred) return text;
        if (first.empty()) first = std::move(text);
    }
    // A chosen address that no interface holds any more gives way to the first one.
    return first.empty() ? kLoopback : first;
}

LocalAddress::LocalAddress(InterfaceLister lister) : lister_(std::move(lister)) {}

const std::string& LocalAddress::Get(unsigned long long now_ms) {
    // An entry 4,999 ms old is still served, one of 5,000 ms is not. A `now_ms` before the cached
    // time wraps to a huge unsigned difference and also causes a new look-up.
    if (!cached_.empty() && now_ms - cached_at_ms_ < kRefreshMs) return cached_;
    std::vector<InterfaceEntry> entries;
    // A failed listing is cached as the loopback address for the same period.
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
