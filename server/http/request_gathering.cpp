// Request gathering.
#include "server/http/request_gathering.h"

#include <charconv>
#include <optional>
#include <utility>

#include "server/http/http_headers.h"
#include "server/http/transfer_coding.h"
#include "support/cp1252.h"

namespace qv {

GatherState RequestGatherer::Add(std::string_view data) {
    if (over_cap_) return GatherState::kOverCap;
    if (refusal_ != BodyRefusal::kNone) return GatherState::kRefused;
    if (chunked_) return Decode(data);
    text_.append(data);
    return Assess();
}

GatherState RequestGatherer::Finish() {
    if (over_cap_) return GatherState::kOverCap;
    if (refusal_ != BodyRefusal::kNone) return GatherState::kRefused;
    if (chunked_ && chunks_.state() != ChunkedDecoder::State::kComplete) {
        refusal_ = BodyRefusal::kMalformed;
        return GatherState::kRefused;
    }
    return text_.empty() ? GatherState::kIncomplete : GatherState::kComplete;
}

std::string RequestGatherer::Take() {
    std::string text = std::move(text_);
    *this = RequestGatherer(limits_, std::move(needs_form_data_), std::move(reads_transfer_coding_),
                            std::move(streams_body_));
    return text;
}

GatherState RequestGatherer::Assess() {
    if (head_end_ == std::string::npos) {
        // The head ends at the first line end followed by an empty line (CR LF or LF alone).
        // Scanning resumes two bytes back, so a line end split over two arrivals is still seen.
        std::size_t i = scanned_ >= 2 ? scanned_ - 2 : 0;
        for (; i < text_.size(); ++i) {
            if (text_[i] != '\n') continue;
            if (i + 1 < text_.size() && text_[i + 1] == '\n') {
                head_end_ = i + 2;
                break;
            }
            if (i + 2 < text_.size() && text_[i + 1] == '\r' && text_[i + 2] == '\n') {
                head_end_ = i + 3;
                break;
            }
        }
        scanned_ = text_.size();
        if (head_end_ == std::string::npos) {
            over_cap_ = text_.size() > limits_.head_cap;
            return over_cap_ ? GatherState::kOverCap : GatherState::kIncomplete;
        }
        if (head_end_ > limits_.head_cap) {
            over_cap_ = true;
            return GatherState::kOverCap;
        }
        if (!ReadFraming()) {
            // Nothing of a refused body is kept, however much of it came with the head.
            text_.resize(head_end_);
            return GatherState::kRefused;
        }
        if (over_cap_) return GatherState::kOverCap;
        if (chunked_) {
            // What arrived with the head is the body's start: it goes through the decoder, and
            // only its data stays behind the head.
            const std::string raw = text_.substr(head_end_);
            text_.resize(head_end_);
            return Decode(raw);
        }
    }
    return text_.size() - head_end_ >= content_length_ ? GatherState::kComplete
                                                       : GatherState::kIncomplete;
}

bool RequestGatherer::ReadFraming() {
    const std::string_view head = std::string_view(text_).substr(0, head_end_);
    // A streamed body is read by its own reader, bounded by where it goes, not by the caps here.
    if (streams_body_ && streams_body_(head)) {
        streamed_ = true;
        return true;
    }
    // Every other request is answered from its head, so a client that announces form data and
    // never sends it is not kept waiting.
    const bool needs = !needs_form_data_ || needs_form_data_(head);
    if (reads_transfer_coding_ && reads_transfer_coding_(head)) {
        switch (ReadTransferCoding(head)) {
            case TransferCoding::kNone:
                break;
            case TransferCoding::kChunked:
                // The chunks frame the body, whatever a Content-Length says.
                chunked_ = needs;
                if (chunked_) chunks_ = ChunkedDecoder({limits_.body_cap, limits_.body_cap});
                return true;
            case TransferCoding::kUnsupported:
                refusal_ = BodyRefusal::kUnsupportedCoding;
                return false;
            case TransferCoding::kMalformed:
                refusal_ = BodyRefusal::kMalformed;
                return false;
        }
    }
    ReadContentLength();
    if (!needs) content_length_ = 0;
    return true;
}

GatherState RequestGatherer::Decode(std::string_view raw) {
    switch (chunks_.Add(raw, text_)) {
        case ChunkedDecoder::State::kIncomplete:
            return GatherState::kIncomplete;
        case ChunkedDecoder::State::kComplete:
            return GatherState::kComplete;
        case ChunkedDecoder::State::kMalformed:
            refusal_ = BodyRefusal::kMalformed;
            return GatherState::kRefused;
        case ChunkedDecoder::State::kTooLarge:
            refusal_ = BodyRefusal::kTooLarge;
            return GatherState::kRefused;
    }
    return GatherState::kIncomplete;
}

void RequestGatherer::ReadContentLength() {
    static constexpr std::string_view kName = "content-length:";
    const std::string_view head = std::string_view(text_).substr(0, head_end_);
    for (std::size_t line = head.find('\n'); line != std::string_view::npos;
         line = head.find('\n', line + 1)) {
        const std::string_view rest = head.substr(line + 1);
        if (rest.size() < kName.size() || LowerCase1252(rest.substr(0, kName.size())) != kName) {
            continue;
        }
        std::size_t at = kName.size();
        while (at < rest.size() && (rest[at] == ' ' || rest[at] == '\t')) ++at;
        std::size_t value = 0;
        const auto [end, error] =
            std::from_chars(rest.data() + at, rest.data() + rest.size(), value);
        if (error == std::errc::result_out_of_range ||
            (error == std::errc() && value > limits_.body_cap)) {
            over_cap_ = true;
        } else if (error == std::errc() && end != rest.data() + at) {
            content_length_ = value;
        }
        return;
    }
}

}  // namespace qv
