// Fuzzes the request path: gathering split arrivals, the request line, the page-name rule and
// paths.
//
// Input: byte 0 chooses how the rest is split into arrivals (low five bits: the piece length
// less one; bit 5: an empty arrival after each piece) and whether only guestbook submissions wait
// for their form data (bit 6, with the guestbook on), byte 1 chooses the limits (0: the
// defaults; otherwise the low and high nibbles scale the head and body caps), the rest is data.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "server/page_rule.h"
#include "server/request_gathering.h"
#include "server/request_line.h"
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

    static const std::string kUnset = "\x01unset";
    std::string page = kUnset;
    qv::ReadRequestLine(text, page);
    QV_FUZZ_CHECK(page == kUnset || page.empty() || text.find(page) != std::string::npos);
    if (!text.starts_with("GET") && !text.starts_with("POST")) QV_FUZZ_CHECK(page == kUnset);

    if (page != kUnset && !page.empty()) CheckPageName(std::string_view(page).substr(1));
    return 0;
}
