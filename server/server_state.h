// The server's state while it runs, kept by the server control.
#pragma once

#include <cstdint>
#include <string>

namespace qv {

struct ServerState {
    std::int32_t ServerPort = 0;
    // Counts the requests admitted since the start; stays at its maximum rather than overflow.
    std::int32_t ConnectionIndex = 0;
    std::int32_t MaxActiveRequests = 0;
    // Request cycles between their admission and their end.
    std::int32_t ActiveRequests = 0;
    // The server directory, as the host's bytes.
    std::string ServerRoot;
    std::string NotFoundPage;
    std::string GuestbookHeader;
    std::string GuestbookFooter;
    std::string DefaultPage;
};

}  // namespace qv
