// Server control: starting and stopping the server.
#pragma once

#include "server/server.h"

namespace qv {

// Fills the state, builds the built-in pages and makes element 0 listen, then shows the server's
// address. When listening fails it shows "Error on loading winsock." with the system's reason,
// leaves the stopped state shown and returns false. Leaves the Start and Stop buttons alone.
bool StartServer(Server& server);

// Stops listening, shows the stopped state, ends every connection and clears the state.
void StopServer(Server& server);

// Unloads every connection element, ending the cycles that still wait.
void UnloadConnections(Server& server);

// Clears the numbers and the not-found and default pages; keeps the server directory and the
// guestbook texts, so the next start serves the same directory.
void ClearServerState(ServerState& state);

}  // namespace qv
