// The uploads of the running server: their folder and its address, how many each client address
// has in progress, and what the window shows of them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "objects/guestbook_guard.h"
#include "server/answer/upload_answer.h"
#include "server/answer/upload_file.h"
#include "server/server_display.h"
#include "server/server_options.h"

namespace qv {

// One connection's upload, from its head to its answer.
struct ActiveUpload {
    explicit ActiveUpload(const AnswerFraming& framing) : answer(framing) {}
    UploadAnswer answer;
    std::string address;
    // Numbers its line in the connection list.
    std::uint64_t number = 0;
    // Whether it holds one of its address's places.
    bool counted = false;
    unsigned long long shown_ms = 0;
};

// "2.3 MB": a size as the window shows it, in decimal units.
std::string ShownSize(std::uint64_t bytes);

class UploadDesk {
  public:
    explicit UploadDesk(ServerDisplay& display) : display_(display) {}

    // At the start: opens the upload folder when uploads are on, with the options' limits; a
    // folder that cannot be opened leaves uploads off and says why.
    void Open(const ServerOptions& options, const std::string& server_root);
    void Close();
    bool IsOpen() const { return folder_ != nullptr; }
    // Whether the request of `head` is an upload, its body streamed; never while uploads are off.
    bool Takes(std::string_view head) const { return IsOpen() && IsUploadRequest(head, place_); }
    const UploadPlace& Place() const { return place_; }

    // Begins the upload of `line` (head `head`, followed by `body_start`) from `address`.
    UploadAnswer::Step Begin(ActiveUpload& upload, Reply& reply, const HttpRequestLine& line,
                             std::string_view head, std::string_view body_start,
                             unsigned long long now_ms);
    UploadAnswer::Step Take(ActiveUpload& upload, Reply& reply, std::string_view raw,
                            unsigned long long now_ms);
    UploadAnswer::Step Finish(ActiveUpload& upload, Reply& reply);
    // The upload has ended, answered, cut or dropped: its place is given back and its last line
    // shown.
    void End(ActiveUpload& upload, unsigned long long now_ms);

  private:
    UploadAnswer::Step ShowProgress(ActiveUpload& upload, UploadAnswer::Step step,
                                    unsigned long long now_ms);

    // Whether an upload from `address` may begin now by the guestbook's interval between entries,
    // which holds between one address's batches of uploads: an upload that begins while another
    // of the address is in progress, or soon after one ended, belongs to the same batch.
    bool IntervalPermits(const std::string& address, unsigned long long now_ms);

    ServerDisplay& display_;
    const ServerOptions* options_ = nullptr;
    std::unique_ptr<UploadFolder> folder_;
    UploadPlace place_;
    std::unordered_map<std::string, int> in_progress_;
    EntryIntervalGate batches_;
    // When each address's last upload ended; kept for the length of one batch's gap.
    std::unordered_map<std::string, unsigned long long> ended_ms_;
    std::uint64_t numbered_ = 0;
};

}  // namespace qv
