// Server control: starting and stopping the server (`HttpServer::StartServer` and `StopServer`).
#pragma once

#include <string>

#include "server/server_state.h"

namespace qv {

// The port browsers take when a link names none.
inline constexpr int kStandardPort = 80;

// What follows the address in the server's address: nothing on the standard port, else ":" and
// the port.
std::string PortSuffix(int port);

// Clears the numbers and the not-found and default pages; keeps the server directory and the
// guestbook texts, so the next start serves the same directory.
void ClearServerState(ServerState& state);

}  // namespace qv
