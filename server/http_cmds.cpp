// Server control.
#include "server/http_cmds.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "server/html_data.h"
#include "server/request_cycle.h"

namespace qv {
namespace {

constexpr int kServerPort = 80;

std::string PortSuffix(int port) { return port == kServerPort ? "" : ":" + std::to_string(port); }

// The system's reason for a failed listen, with the usual remedy where there is one.
std::string ListenFailureReason(int error, int port) {
    std::string reason = std::strerror(-error);
    if (-error == EACCES && port > 0 && port < 1024) {
        reason += " (port " + std::to_string(port) +
                  " needs the cap_net_bind_service capability or a lower "
                  "net.ipv4.ip_unprivileged_port_start)";
    }
    return reason;
}

}  // namespace

bool StartServer(Server& server) {
    ServerState& state = server.state;
    ++server.run;
    state.ServerPort = server.seams.listen_port;
    state.MaxActiveRequests = 100;
    state.ConnectionIndex = 0;
    state.ActiveRequests = 0;
    state.DefaultPage = "index.html";
    state.NotFoundPage = BuildNotFoundPage();
    state.GuestbookHeader = BuildGuestbookHeader();
    state.GuestbookFooter = BuildGuestbookFooter();

    server.sckWS.Close(0);
    server.sckWS.SetListenAddress(server.seams.listen_address);
    server.sckWS.SetLocalPort(0, state.ServerPort);
    const int listened = server.sckWS.Listen();
    if (listened != 0) {
        server.display.ShowMessage("Error on loading winsock.",
                                   ListenFailureReason(listened, state.ServerPort));
        server.sckWS.Close(0);
        return false;
    }
    server.server_directory.Prepare(state.ServerRoot);
    // With port 0 the system chose the port; the address shows the one clients reach.
    state.ServerPort = server.sckWS.LocalPort(0);

    const std::string address =
        "http://" + server.sckWS.LocalIP() + PortSuffix(state.ServerPort) + "/";
    server.display.SetServerLabel(address, kCustomPointer);
    server.display.SetTrayState("Server Active - " + address, TrayImage::kServerOn);
    server.display.SetStartCaption("S&top");
    return true;
}

void StopServer(Server& server) {
    server.display.SetServerLabel("Inactive", kDefaultPointer);
    server.sckWS.Close(0);
    server.display.SetTrayState("Server Inactive", TrayImage::kServerOff);
    server.display.SetStartCaption("&Start");
    server.display.ShowStartButton(true);
    UnloadConnections(server);
    ClearServerState(server.state);
    server.hit_counter.Flush();
}

void UnloadConnections(Server& server) {
    for (const std::int16_t index : server.sckWS.LoadedIndexes()) {
        const auto found = server.requests.find(index);
        if (found != server.requests.end()) {
            EndCycle(server, found->second);
            server.requests.erase(found);
        }
        server.sckWS.Unload(index);
    }
}

void ClearServerState(ServerState& state) {
    state.ServerPort = 0;
    state.ConnectionIndex = 0;
    state.MaxActiveRequests = 0;
    state.ActiveRequests = 0;
    state.NotFoundPage.clear();
    state.DefaultPage.clear();
}

}  // namespace qv
