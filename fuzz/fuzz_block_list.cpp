// Fuzzes the block list's reading: any text gives rules whose ranges are within their families,
// read back as the file reads them, and the set built from them covers what one of them covers.
//
// Input: the text of a block list.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "server/address_range.h"
#include "server/block_list.h"

namespace {

// Addresses near the edges of common ranges, and ones taken from the input's own rules.
std::vector<qv::AddressRange> Probes(const std::vector<qv::BlockRule>& rules) {
    std::vector<qv::AddressRange> probes;
    for (const char* text : {"0.0.0.0", "10.0.0.1", "192.0.2.255", "255.255.255.255",
                             "::", "2001:db8::1", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"}) {
        probes.push_back(*qv::ParseAddressRange(text));
    }
    for (const qv::BlockRule& rule : rules) {
        if (rule.status == qv::BlockRule::Status::kMalformed || probes.size() > 64) continue;
        qv::AddressRange first = rule.range;
        first.prefix = first.v6 ? 128 : 32;
        probes.push_back(first);
        // The address just below the range's first, where a span's bound is checked.
        qv::AddressRange below = first;
        const int bytes = below.v6 ? 16 : 4;
        for (int i = bytes - 1; i >= 0; --i) {
            if (below.bytes[static_cast<std::size_t>(i)]-- != 0) break;
        }
        probes.push_back(below);
    }
    return probes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(bytes), size);
    const std::vector<qv::BlockRule> rules = qv::ParseBlockList(input, {"192.0.2.1", "fe80::1"});

    qv::AddressSet blocked;
    int last_line = 0;
    for (const qv::BlockRule& rule : rules) {
        QV_FUZZ_CHECK(rule.line > last_line);
        last_line = rule.line;
        QV_FUZZ_CHECK(!rule.text.empty());
        QV_FUZZ_CHECK(rule.text.find_first_of("#\n") == std::string::npos);
        const std::optional<qv::AddressRange> again = qv::ParseAddressRange(rule.text);
        QV_FUZZ_CHECK(again.has_value() == (rule.status != qv::BlockRule::Status::kMalformed));
        if (!again) continue;
        QV_FUZZ_CHECK(rule.text.find('\0') == std::string::npos);
        QV_FUZZ_CHECK(rule.range.prefix >= 0 && rule.range.prefix <= (rule.range.v6 ? 128 : 32));
        QV_FUZZ_CHECK(again->v6 == rule.range.v6 && again->prefix == rule.range.prefix &&
                      again->bytes == rule.range.bytes);
        if (rule.status == qv::BlockRule::Status::kActive) blocked.Add(rule.range);
    }
    blocked.Build();

    for (const qv::AddressRange& probe : Probes(rules)) {
        bool covered = false;
        for (const qv::BlockRule& rule : rules) {
            if (rule.status == qv::BlockRule::Status::kActive &&
                qv::RangesOverlap(rule.range, probe)) {
                covered = true;
            }
        }
        QV_FUZZ_CHECK(blocked.Covers(probe) == covered);
    }
    return 0;
}
