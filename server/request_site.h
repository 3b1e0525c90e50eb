// What the answers of one connection's request ask of the server that carries it.
#pragma once

#include <cstdint>
#include <string>

#include "server/answer/answer_site.h"

namespace qv {

class HttpServer;
struct ClientRequest;

class RequestSite final : public AnswerSite {
  public:
    RequestSite(HttpServer& server, std::int16_t index, ClientRequest& request)
        : server_(server), index_(index), request_(request) {}

    std::string PageAddress() override;
    std::string PeerAddress() override;
    unsigned long long Now() override;
    void AskForListing(UniqueFd folder, std::string shown_path, AnswerFraming framing) override;

  private:
    HttpServer& server_;
    const std::int16_t index_;
    ClientRequest& request_;
};

}  // namespace qv
