// The shareable links, from the system's interface list and its mDNS name.
#include "host/share_addresses.h"

#include <netdb.h>
#include <unistd.h>

#include <array>
#include <fstream>

namespace qv {
namespace {

std::string PortSuffix(int port) { return port == 80 ? "" : ":" + std::to_string(port); }

bool IsGlobal6(const in6_addr& address) {
    return !IN6_IS_ADDR_LOOPBACK(&address) && !IN6_IS_ADDR_LINKLOCAL(&address) &&
           !IN6_IS_ADDR_MULTICAST(&address) && !IN6_IS_ADDR_UNSPECIFIED(&address) &&
           !IN6_IS_ADDR_V4MAPPED(&address) && !IN6_IS_ADDR_SITELOCAL(&address);
}

// Whether the hosts line of the name service switch names an mDNS module, so that a look-up of
// a ".local" name is not sent to the DNS servers and left to time out there.
bool NameServiceUsesMdns() {
    std::ifstream in("/etc/nsswitch.conf");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("hosts:", 0) == 0 && line.find("mdns") != std::string::npos) return true;
    }
    return false;
}

}  // namespace

std::vector<ShareAddress> ShareAddresses(const std::vector<NamedInterface>& entries, int port,
                                         const std::optional<std::string>& mdns_host,
                                         bool with_ipv6) {
    std::vector<ShareAddress> links;
    for (const NamedInterface& entry : entries) {
        if (!entry.IsLanReachable()) continue;
        const bool shown = entry.family == AF_INET ||
                           (with_ipv6 && entry.family == AF_INET6 && IsGlobal6(entry.address6));
        const std::string text = shown ? entry.Text() : std::string();
        if (text.empty()) continue;
        if (entry.family == AF_INET) {
            links.push_back({"http://" + text + PortSuffix(port) + "/", entry.name, text});
        } else {
            links.push_back({"http://[" + text + "]" + PortSuffix(port) + "/", entry.name, ""});
        }
    }
    if (mdns_host && !mdns_host->empty()) {
        links.push_back({"http://" + *mdns_host + ".local" + PortSuffix(port) + "/", "", ""});
    }
    return links;
}

std::optional<std::string> MdnsHostName() {
    if (!NameServiceUsesMdns()) return std::nullopt;
    std::array<char, 256> name{};
    if (gethostname(name.data(), name.size() - 1) != 0 || name[0] == '\0') return std::nullopt;
    const std::string host(name.data());
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo((host + ".local").c_str(), nullptr, &hints, &found) != 0) return std::nullopt;
    freeaddrinfo(found);
    return host;
}

}  // namespace qv
