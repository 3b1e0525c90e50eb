// The server's construction and the settings it takes while it lives.
#include "server/server.h"

#include <utility>

#include "server/http_cmds.h"
#include "support/files.h"
#include "support/store_file.h"

namespace qv {

HttpServer::HttpServer(EventLoop& loop, const ServerOptions& options, ServerDisplay& display,
                       std::string application_directory, std::string server_directory,
                       ServerSeams seams)
    : loop_(loop),
      options_(options),
      display_(display),
      seams_(std::move(seams)),
      application_directory_(std::move(application_directory)),
      zip_counter_(ZipLimits{seams_.listings.limits}),
      sckWS_(loop, *this, seams_.socket_limits),
      stores_([this](const std::string& path) { display_.ShowNotice(RefusedStoreNotice(path)); }),
      protected_files_(stores_),
      access_log_(stores_, seams_.log_clock),
      hit_counter_(stores_),
      media_types_(MediaTypes::Load(seams_.media_types_path)),
      block_list_(stores_, seams_.own_addresses, &loop, seams_.block_list),
      uploads_(display_),
      answer_parts_{
          options_,         state_,       application_directory_, stores_,     server_directory_,
          protected_files_, hit_counter_, media_types_,           entry_gate_, uploads_.Place(),
          zip_counter_},
      store_flush_(loop, [this] { FlushStores(); }),
      listings_(loop, seams_.listings) {
    state_.ServerRoot = std::move(server_directory);
    if (!seams_.block_file.empty()) {
        block_list_.SetPath(seams_.block_file);
    } else if (const auto directory = WithTrailingBackslash(application_directory_)) {
        block_list_.SetPath(*directory + std::string(kBlockListFileName));
    }
}

HttpServer::~HttpServer() = default;

// Decided on the port the server listens on, which a port of 0 leaves to the system.
bool HttpServer::HeadersForced() const {
    return seams_.headers_off_port_80 && sckWS_.Listening() && state_.ServerPort != kStandardPort;
}

bool HttpServer::AnswersWithHeaders() const { return IsOn(options_.Headers) || HeadersForced(); }

std::string HttpServer::PageAddress() {
    std::string address = sckWS_.LocalIP();
    if (seams_.ip_with_port) address += PortSuffix(state_.ServerPort);
    return address;
}

// The log lines go first, so a line is never missing for a request whose count is stored.
void HttpServer::FlushStores() {
    access_log_.Flush();
    hit_counter_.Flush();
}

}  // namespace qv
