// Fuzzes the request path: gathering split arrivals, the request line, the page-name rule and
// paths; and the chunked decoder, alone and as the gathering of requests with headers uses it.
//
// Input: byte 0 chooses how the rest is split into arrivals (low five bits: the piece length
// less one; bit 5: an empty arrival after each piece), whether only guestbook submissions wait
// for their form data (bit 6, with the guestbook on) and whether the gathering of requests with
// headers, which reads Transfer-Encoding, is checked too (bit 7); byte 1 chooses the limits (0:
// the defaults; otherwise the low and high nibbles scale the head and body caps), the rest is
// data. The chunked decoder reads the data as a body on every input.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "server/gathering_rules.h"
#include "server/http/chunked_decoder.h"
#include "server/http/page_rule.h"
#include "server/http/request_gathering.h"
#include "server/http/request_line.h"
#include "support/page_path.h"

namespace {

qv::GatherLimits LimitsOf(std::uint8_t choice) {
    qv::GatherLimits limits;
    if (choice != 0) {
        limits.head_cap = 16u * ((choice & 0x0Fu) + 1u);
        limits.body_cap = 16u * (choice >> 4);
    }
    return limits;
}

// Feeds `data` in pieces and checks the states along the way; returns the gathered text.
std::string Gather(std::string_view data, std::size_t step, bool empty_between,
                   qv::GatherLimits limits, const qv::FormDataNeed& needs_form_data) {
    qv::RequestGatherer gatherer(limits, needs_form_data);
    QV_FUZZ_CHECK(gatherer.Empty());
    QV_FUZZ_CHECK(gatherer.Finish() == qv::GatherState::kIncomplete);

    std::string added;
    qv::GatherState state = qv::GatherState::kIncomplete;
    for (std::size_t at = 0; at < data.size(); at += step) {
        const std::string_view piece = data.substr(at, step);
        const qv::GatherState before = state;
        state = gatherer.Add(piece);
        if (before == qv::GatherState::kOverCap) {
            QV_FUZZ_CHECK(state == qv::GatherState::kOverCap);
        } else {
            added.append(piece);
        }
        // A whole request stays whole as more data arrives.
        if (before == qv::GatherState::kComplete)
            QV_FUZZ_CHECK(state == qv::GatherState::kComplete);
        // An empty arrival changes nothing.
        if (empty_between) QV_FUZZ_CHECK(gatherer.Add({}) == state);
    }

    // However the data was split, the verdict is that of the data arriving at once.
    qv::RequestGatherer at_once(limits, needs_form_data);
    const qv::GatherState whole_state =
        data.empty() ? qv::GatherState::kIncomplete : at_once.Add(data);
    QV_FUZZ_CHECK(state == whole_state);

    const qv::GatherState finished = gatherer.Finish();
    if (state == qv::GatherState::kOverCap) {
        QV_FUZZ_CHECK(finished == qv::GatherState::kOverCap);
    } else {
        QV_FUZZ_CHECK(finished ==
                      (added.empty() ? qv::GatherState::kIncomplete : qv::GatherState::kComplete));
        QV_FUZZ_CHECK(added == data);
    }
    QV_FUZZ_CHECK(gatherer.Empty() == added.empty());

    std::string taken = gatherer.Take();
    QV_FUZZ_CHECK(taken == added);
    QV_FUZZ_CHECK(gatherer.Empty());
    QV_FUZZ_CHECK(gatherer.Finish() == qv::GatherState::kIncomplete);
    return taken;
}

// Decodes `data` in pieces and at once: the same state and data, an ended state that stays, and
// no more data than the cap and the body hold.
void CheckChunkedDecoder(std::string_view data, std::size_t step, qv::GatherLimits limits) {
    using State = qv::ChunkedDecoder::State;
    const qv::ChunkedLimits caps{limits.body_cap, limits.body_cap};
    qv::ChunkedDecoder pieces(caps);
    std::string decoded;
    State state = State::kIncomplete;
    for (std::size_t at = 0; at < data.size(); at += step) {
        const State before = state;
        const std::size_t size_before = decoded.size();
        state = pieces.Add(data.substr(at, step), decoded);
        if (before != State::kIncomplete) {
            QV_FUZZ_CHECK(state == before);
            QV_FUZZ_CHECK(decoded.size() == size_before);
        }
    }
    QV_FUZZ_CHECK(pieces.state() == state);
    qv::ChunkedDecoder whole(caps);
    std::string decoded_at_once;
    QV_FUZZ_CHECK(whole.Add(data, decoded_at_once) == state);
    QV_FUZZ_CHECK(decoded_at_once == decoded);
    QV_FUZZ_CHECK(decoded.size() <= caps.data_cap);
    QV_FUZZ_CHECK(decoded.size() < data.size() || data.empty());
}

// Gathers `data` as a request with headers, in pieces and at once: the same verdict, refusal and
// text; a verdict that stays; a text no longer than the data and a refusal only when refused.
void CheckHttpGathering(std::string_view data, std::size_t step, qv::GatherLimits limits) {
    qv::ServerOptions options;
    options.Guestbook = 1;
    options.Headers = 1;
    qv::RequestGatherer gatherer(limits, qv::GuestbookSubmissionsOnly(options),
                                 qv::HttpRequestsOnly(options));
    qv::GatherState state = qv::GatherState::kIncomplete;
    for (std::size_t at = 0; at < data.size(); at += step) {
        const qv::GatherState before = state;
        state = gatherer.Add(data.substr(at, step));
        if (before != qv::GatherState::kIncomplete) QV_FUZZ_CHECK(state == before);
        QV_FUZZ_CHECK((gatherer.Refusal() != qv::BodyRefusal::kNone) ==
                      (state == qv::GatherState::kRefused));
    }
    qv::RequestGatherer at_once(limits, qv::GuestbookSubmissionsOnly(options),
                                qv::HttpRequestsOnly(options));
    const qv::GatherState whole_state =
        data.empty() ? qv::GatherState::kIncomplete : at_once.Add(data);
    QV_FUZZ_CHECK(state == whole_state);
    QV_FUZZ_CHECK(gatherer.Refusal() == at_once.Refusal());

    const qv::GatherState finished = gatherer.Finish();
    if (state == qv::GatherState::kComplete || state == qv::GatherState::kRefused ||
        state == qv::GatherState::kOverCap) {
        QV_FUZZ_CHECK(finished == state);
    }
    QV_FUZZ_CHECK((gatherer.Refusal() != qv::BodyRefusal::kNone) ==
                  (finished == qv::GatherState::kRefused));
    at_once.Finish();
    const std::string taken = gatherer.Take();
    if (state != qv::GatherState::kOverCap) QV_FUZZ_CHECK(taken == at_once.Take());
    QV_FUZZ_CHECK(taken.size() <= data.size());
    QV_FUZZ_CHECK(gatherer.Empty());
    QV_FUZZ_CHECK(gatherer.Refusal() == qv::BodyRefusal::kNone);
}

void CheckPageName(std::string_view name) {
    const bool passes = qv::PassesPageNameRule(name);
    const std::string path = qv::PageNameToHostPath(name);
    QV_FUZZ_CHECK(path.size() >= name.size());
    if (!passes) return;
    // A name that passes stays below the server directory and names no hidden file.
    QV_FUZZ_CHECK(!path.empty() && path.front() != '/' && path.back() != '/');
    std::size_t part = 0;
    for (std::size_t i = 0; i <= path.size(); ++i) {
        if (i < path.size() && path[i] != '/') {
            const auto byte = static_cast<unsigned char>(path[i]);
            QV_FUZZ_CHECK(byte >= 0x20 && byte != 0x7F && byte != ':' && byte != '*' &&
                          byte != '?' && byte != '\\');
            continue;
        }
        QV_FUZZ_CHECK(i == part || path[part] != '.');
        part = i + 1;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    if (size < 2) return 0;
    const std::size_t step = (bytes[0] & 0x1Fu) + 1u;
    const bool empty_between = (bytes[0] & 0x20u) != 0;
    const qv::GatherLimits limits = LimitsOf(bytes[1]);
    qv::ServerOptions options;
    options.Guestbook = 1;
    const qv::FormDataNeed needs_form_data =
        (bytes[0] & 0x40u) != 0 ? qv::GuestbookSubmissionsOnly(options) : qv::FormDataNeed();
    const std::string_view data(reinterpret_cast<const char*>(bytes) + 2, size - 2);

    const std::string text = Gather(data, step, empty_between, limits, needs_form_data);
    CheckChunkedDecoder(data, step, limits);
    if ((bytes[0] & 0x80u) != 0) CheckHttpGathering(data, step, limits);

    static const std::string kUnset = "\x01unset";
    std::string page = kUnset;
    qv::ReadRequestLine(text, page);
    QV_FUZZ_CHECK(page == kUnset || page.empty() || text.find(page) != std::string::npos);
    if (!text.starts_with("GET") && !text.starts_with("POST")) QV_FUZZ_CHECK(page == kUnset);

    if (page != kUnset && !page.empty()) CheckPageName(std::string_view(page).substr(1));
    return 0;
}
