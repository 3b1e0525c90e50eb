// Server control.
#include "server/http_cmds.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "host/start_failure.h"
#include "server/answer/html_data.h"
#include "server/server.h"

namespace qv {

// Starts and stops the listening server and keeps the window and tray in step with it. StartServer
// fills the shared state_, listens on socket element 0, and only after that succeeds prepares the
// served folder and the uploads; StopServer undoes this and clears the state. The address on show
// is built from the current port, so it is refreshed after the port is known and whenever another
// address is chosen.
std::string PortSuffix(int port) { return port == kStandardPort ? "" : ":" + std::to_string(port); }

bool HttpServer::StartServer() {
    ++run_;
    // A port given through seams_ takes precedence over the one in the options.
    state_.ServerPort = seams_.listen_port.value_or(options_.Port);
    state_.MaxActiveRequests = 100;
    state_.ConnectionIndex = 0;
    state_.ActiveRequests = 0;
    state_.DefaultPage = "index.html";
    state_.NotFoundPage = BuildNotFoundPage();
    state_.GuestbookHeader = BuildGuestbookHeader();
    state_.GuestbookFooter = BuildGuestbookFooter();

    sckWS_.Close(0);
    sckWS_.SetListenAddress(seams_.listen_address);
    sckWS_.SetLocalPort(0, state_.ServerPort);
    if (sckWS_.Listen() != 0) {
        // The reason is fetched before Close, while the failed attempt is still the latest thing
        // done to the element.
        const std::error_code failure = sckWS_.ListenFailure();
        sckWS_.Close(0);
        // Looked for once element 0 is closed again, so no socket of ours is taken for the holder.
        const int port = state_.ServerPort;
        display_.ShowStartFailure(DescribeListenFailure(
            failure, port,
            failure == std::errc::address_in_use ? FindPortHolder(port) : std::nullopt));
        return false;
    }
    server_directory_.Prepare(state_.ServerRoot);
    uploads_.Open(options_, state_.ServerRoot);
    // With port 0 the system chose the port; the address shows the one clients reach.
    state_.ServerPort = sckWS_.LocalPort(0);

    ShowActiveAddress();
    display_.SetStartCaption("S&top");
    return true;
}

void HttpServer::ShowActiveAddress() {
    sckWS_.SetPreferredLocalIP(options_.Address);
    const std::string address = "http://" + sckWS_.LocalIP() + PortSuffix(state_.ServerPort) + "/";
    display_.SetServerLabel(address, kCustomPointer);
    display_.SetTrayState("Server Active - " + address, TrayImage::kServerOn);
}

void HttpServer::AddressChosen() {
    // While nothing listens, the choice is only passed on, so the label does not show an address
    // as active.
    if (!sckWS_.Listening()) {
        sckWS_.SetPreferredLocalIP(options_.Address);
        return;
    }
    ShowActiveAddress();
}

void HttpServer::StopServer() {
    display_.SetServerLabel("Inactive", kDefaultPointer);
    sckWS_.Close(0);
    display_.SetTrayState("Server Inactive", TrayImage::kServerOff);
    display_.SetStartCaption("&Start");
    display_.ShowStartButton(true);
    // Listening has already ended, and the connections go before the uploads are closed and the
    // state they were served from is cleared.
    UnloadConnections();
    uploads_.Close();
    ClearServerState(state_);
    hit_counter_.Flush();
}

void HttpServer::UnloadConnections() {
    for (const std::int16_t index : sckWS_.LoadedIndexes()) DropConnection(index, Drop::kUnload);
}

// The guestbook header and footer are left as they are; StartServer builds both afresh.
void ClearServerState(ServerState& state) {
    state.ServerPort = 0;
    state.ConnectionIndex = 0;
    state.MaxActiveRequests = 0;
    state.ActiveRequests = 0;
    state.NotFoundPage.clear();
    state.DefaultPage.clear();
}

}  // namespace qv
