// Routes the socket events to the request cycle.
#include "server/server.h"

#include "server/request_cycle.h"

namespace qv {

Server::Server(EventLoop& event_loop, const ServerOptions& server_options,
               ServerDisplay& server_display, ServerSeams server_seams)
    : loop(event_loop),
      options(server_options),
      display(server_display),
      seams(std::move(server_seams)),
      sckWS(event_loop, *this, this->seams.socket_limits),
      store_notices(
          [this](const std::string& path) { this->display.ShowNotice(RefusedStoreNotice(path)); }),
      access_log(this->seams.log_clock),
      counter_flush_(loop, [this] { hit_counter.Flush(); }) {}

Server::~Server() = default;

void Server::ConnectionRequest(std::int16_t index, RequestId request_id) {
    OnConnectionRequest(*this, index, request_id);
}

void Server::DataArrival(std::int16_t index, std::size_t bytes) {
    OnDataArrival(*this, index, bytes);
}

void Server::SendComplete(std::int16_t index) { OnSendComplete(*this, index); }

void Server::PeerFinished(std::int16_t index) { OnPeerFinished(*this, index); }

void Server::AnswersDue() { hit_counter.Flush(); }

void Server::Closed(std::int16_t index) { OnConnectionClosed(*this, index); }

void Server::TimedOut(std::int16_t index) { OnRequestTimedOut(*this, index); }

}  // namespace qv
