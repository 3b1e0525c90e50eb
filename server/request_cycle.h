// The request cycle: admission, the wait for the request, the answer and the close.
#pragma once

#include <cstddef>
#include <cstdint>

#include "server/server.h"

namespace qv {

// Admits a client of element 0 and accepts it on an element of its own, whose request is then
// awaited. Refused clients (temporarily closed, the blocked address, 99 requests in progress,
// no free element) are closed at once.
void OnConnectionRequest(Server& server, std::int16_t index, RequestId request_id);

// Gathers the data of element `index`; once the request is whole, reads its request line and,
// when that names a target, answers it.
void OnDataArrival(Server& server, std::int16_t index, std::size_t bytes);

// Closes the element once its answer has been sent.
void OnSendComplete(Server& server, std::int16_t index);

// The client finished sending: answers what it sent, or ends the cycle without an answer.
void OnPeerFinished(Server& server, std::int16_t index);

// The element's connection ended: its request is discarded and its index freed.
void OnConnectionClosed(Server& server, std::int16_t index);

// No whole request arrived in time: the cycle ends without an answer.
void OnRequestTimedOut(Server& server, std::int16_t index);

// Ends the cycle of a request that is still in progress; does nothing otherwise.
void EndCycle(Server& server, ClientRequest& request);

}  // namespace qv
