// Reading addresses and prefixes, and the sorted spans that a set of them is kept as.
#include "server/address_range.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>

namespace qv {
namespace {

// The longest text of an address that inet_pton reads: eight groups of four digits, or six and
// a dotted IPv4 address.
constexpr std::size_t kLongestAddress = 45;

// A prefix length of one to three digits without a leading zero, or nothing.
std::optional<int> PrefixLength(std::string_view digits) {
    if (digits.empty() || digits.size() > 3 || (digits.size() > 1 && digits.front() == '0')) {
        return std::nullopt;
    }
    int value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

// Whether the first `bits` bits (0 to 128) of the two byte arrays agree.
bool SamePrefix(const std::array<std::uint8_t, 16>& a, const std::array<std::uint8_t, 16>& b,
                int bits) {
    const auto whole = static_cast<std::size_t>(bits / 8);
    if (std::memcmp(a.data(), b.data(), whole) != 0) return false;
    const int rest = bits % 8;
    if (rest == 0) return true;
    const auto mask = static_cast<std::uint8_t>(0xFF << (8 - rest));
    return (a[whole] & mask) == (b[whole] & mask);
}

std::uint64_t BigEndian(const std::uint8_t* bytes, std::size_t count) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < count; ++i) value = (value << 8) | bytes[i];
    return value;
}

// The mask of the first `bits` (0 to 64) of a 64-bit number.
std::uint64_t HighBits(int bits) { return bits <= 0 ? 0 : ~std::uint64_t{0} << (64 - bits); }

}  // namespace

std::optional<AddressRange> ParseAddressRange(std::string_view text) {
    // inet_pton reads up to a NUL, so the text behind one would go unseen.
    if (text.find('\0') != std::string_view::npos) return std::nullopt;
    std::string_view address = text;
    std::optional<int> prefix;
    if (const std::size_t slash = text.find('/'); slash != std::string_view::npos) {
        address = text.substr(0, slash);
        prefix = PrefixLength(text.substr(slash + 1));
        if (!prefix) return std::nullopt;
    }
    if (address.size() > kLongestAddress) return std::nullopt;
    char copy[kLongestAddress + 1] = {};
    std::memcpy(copy, address.data(), address.size());
    AddressRange range;
    in_addr v4{};
    in6_addr v6{};
    if (inet_pton(AF_INET, copy, &v4) == 1) {
        std::memcpy(range.bytes.data(), &v4, 4);
        range.prefix = prefix.value_or(32);
        if (range.prefix > 32) return std::nullopt;
        return range;
    }
    if (inet_pton(AF_INET6, copy, &v6) != 1) return std::nullopt;
    if (prefix && *prefix > 128) return std::nullopt;
    if (IN6_IS_ADDR_V4MAPPED(&v6) && (!prefix || *prefix >= 96)) {
        std::memcpy(range.bytes.data(), v6.s6_addr + 12, 4);
        range.prefix = prefix ? *prefix - 96 : 32;
        return range;
    }
    range.v6 = true;
    std::memcpy(range.bytes.data(), v6.s6_addr, 16);
    range.prefix = prefix.value_or(128);
    return range;
}

bool RangesOverlap(const AddressRange& a, const AddressRange& b) {
    return a.v6 == b.v6 && SamePrefix(a.bytes, b.bytes, std::min(a.prefix, b.prefix));
}

namespace {

// Sorts the spans and makes overlapping ones one, so each address lies in at most one span.
template <typename Span>
void SortAndMerge(std::vector<Span>& spans) {
    std::sort(spans.begin(), spans.end());
    std::size_t kept = 0;
    for (std::size_t i = 0; i < spans.size(); ++i) {
        if (kept > 0 && spans[i].first <= spans[kept - 1].second) {
            spans[kept - 1].second = std::max(spans[kept - 1].second, spans[i].second);
        } else {
            spans[kept++] = spans[i];
        }
    }
    spans.resize(kept);
    spans.shrink_to_fit();
}

// Whether a span of the sorted, disjoint `spans` shares an address with `span`.
template <typename Span>
bool Overlaps(const std::vector<Span>& spans, const Span& span) {
    // The last span that begins at or before the end of `span` is the only one that may reach it.
    const auto after =
        std::upper_bound(spans.begin(), spans.end(), span.second,
                         [](const auto& end, const Span& kept) { return end < kept.first; });
    return after != spans.begin() && std::prev(after)->second >= span.first;
}

std::pair<std::uint32_t, std::uint32_t> Span4(const AddressRange& range) {
    const auto value = static_cast<std::uint32_t>(BigEndian(range.bytes.data(), 4));
    const auto mask = static_cast<std::uint32_t>(HighBits(range.prefix) >> 32);
    return {value & mask, value | ~mask};
}

using Number6 = std::pair<std::uint64_t, std::uint64_t>;

std::pair<Number6, Number6> Span6(const AddressRange& range) {
    const std::uint64_t high = BigEndian(range.bytes.data(), 8);
    const std::uint64_t low = BigEndian(range.bytes.data() + 8, 8);
    const std::uint64_t high_mask = HighBits(std::min(range.prefix, 64));
    const std::uint64_t low_mask = HighBits(range.prefix - 64);
    return {{high & high_mask, low & low_mask}, {high | ~high_mask, low | ~low_mask}};
}

}  // namespace

void AddressSet::Clear() {
    v4_.clear();
    v6_.clear();
}

void AddressSet::Reserve(std::size_t v4, std::size_t v6) {
    v4_.reserve(v4);
    v6_.reserve(v6);
}

void AddressSet::Add(const AddressRange& range) {
    if (range.v6) {
        v6_.push_back(Span6(range));
    } else {
        v4_.push_back(Span4(range));
    }
}

void AddressSet::Build() {
    SortAndMerge(v4_);
    SortAndMerge(v6_);
}

bool AddressSet::Covers(const AddressRange& range) const {
    return range.v6 ? Overlaps(v6_, Span6(range)) : Overlaps(v4_, Span4(range));
}

}  // namespace qv
