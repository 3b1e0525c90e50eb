// Server control: starting and stopping the server (`HttpServer::StartServer` and `StopServer`).
#pragma once

#include "server/server_state.h"

namespace qv {

// Clears the numbers and the not-found and default pages; keeps the server directory and the
// guestbook texts, so the next start serves the same directory.
void ClearServerState(ServerState& state);

}  // namespace qv
