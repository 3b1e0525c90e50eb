// The request of one connection, as the request cycle keeps it from admission to the close.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "server/http/request_gathering.h"
#include "server/upload_desk.h"

namespace qv {

// The request of one connection: its own received text and requested page.
struct ClientRequest {
    std::string RequestText;
    // The target as read, as the list and the log show it.
    std::string RequestedPage;
    RequestGatherer gatherer;
    // Why the gatherer refused the request's body, taken with its text.
    BodyRefusal refusal = BodyRefusal::kNone;
    // Admitted and not yet at the end of its cycle.
    bool in_cycle = false;
    // The answer is queued, or waits for its listing: the connection closes once it is sent.
    bool answered = false;
    // The start the request was admitted under; a request of an earlier start does not count.
    std::uint32_t run = 0;
    // While the answer waits for a folder's listing, the number it waits under; 0 otherwise.
    std::uint64_t listing_wait = 0;
    // The upload whose body is arriving, until it is answered or cut.
    std::unique_ptr<ActiveUpload> upload;
};

}  // namespace qv
