// Addresses and prefixes of the block list: reading them, and a set of them that answers whether
// it holds an address in logarithmic time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace qv {

// An IPv4 or IPv6 address with a prefix length: one address when the prefix is the full length.
struct AddressRange {
    bool v6 = false;
    std::array<std::uint8_t, 16> bytes{};
    // 0 to 32 for IPv4, 0 to 128 for IPv6.
    int prefix = 0;
};

// Reads a dotted IPv4 address, an IPv6 address, or either followed by "/" and a prefix length:
// decimal digits only, without a sign, a blank or a leading zero ("0" itself aside), at most 32
// for IPv4 and 128 for IPv6. Returns nothing for any other text, one that holds a NUL byte
// included. An IPv4 address written as an IPv4-mapped IPv6 address ("::ffff:10.0.0.1") reads as
// the IPv4 address, as the system reports such peers.
std::optional<AddressRange> ParseAddressRange(std::string_view text);

// Whether the two ranges share at least one address.
bool RangesOverlap(const AddressRange& a, const AddressRange& b);

// A set of ranges, built once, that tells whether it covers an address without looking at each.
class AddressSet {
  public:
    void Clear();
    // Makes room for this many IPv4 and IPv6 ranges, so a large set is never copied as it grows.
    void Reserve(std::size_t v4, std::size_t v6);
    // Adds `range`; what is added since the last `Build` is covered once `Build` has run.
    void Add(const AddressRange& range);
    void Build();
    bool Empty() const { return v4_.empty() && v6_.empty(); }
    // Whether any range of the set shares an address with `range` (an address, usually).
    bool Covers(const AddressRange& range) const;

  private:
    // An IPv6 address as a number, its high half first.
    using Number6 = std::pair<std::uint64_t, std::uint64_t>;
    // Spans of addresses, first and last; ascending and disjoint after `Build`.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> v4_;
    std::vector<std::pair<Number6, Number6>> v6_;
};

}  // namespace qv
