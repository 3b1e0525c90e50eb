// The settings of the server that tests and the headless runner change; the program keeps the
// defaults.
#pragma once

#include <optional>
#include <string>

#include "server/access_log.h"
#include "server/block_list.h"
#include "server/http/request_gathering.h"
#include "server/listing_reader.h"
#include "server/net/socket_control.h"

namespace qv {

struct ServerSeams {
    // The port the server listens on, in place of the options' `Port`; 0 lets the system choose a
    // free one.
    std::optional<int> listen_port;
    std::string listen_address = "0.0.0.0";
    // A connection that completes no request in this time ends without an answer.
    unsigned long long request_timeout_ms = 30'000;
    SocketLimits socket_limits;
    GatherLimits gather_limits;
    LogClock log_clock;
    // The system's table of media types, read once at the server's construction.
    std::string media_types_path = "/etc/mime.types";
    // The block list's file (the host's bytes); empty: "blocked.ini" of the application directory.
    std::string block_file;
    // Where the block list finds the addresses of this machine, which no rule may cover.
    BlockList::AddressLister own_addresses = OwnInterfaceAddresses;
    // Which block lists are read off the loop.
    BlockListSeams block_list;
    // Off port 80 (the port the running server listens on) every answer is one with headers,
    // whatever the `Headers` option holds: browsers refuse an answer without a status line on
    // any other port.
    bool headers_off_port_80 = false;
    // `$ip` carries the port suffix of the server's address (`192.168.1.20:8080`, nothing on port
    // 80), so that the links of a page keep the port it came from.
    bool ip_with_port = false;
    // How folder listings are read, bounded and kept.
    ListingReaderSeams listings;
};

}  // namespace qv
