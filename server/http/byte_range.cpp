// Reading the "Range" header.
#include "server/http/byte_range.h"

#include <charconv>
#include <optional>

namespace qv {
namespace {

// Turns a Range value into one slice of a file. ChooseByteRange checks the unit, splits the rest
// at its first dash and reads each side with ReadNumber, which wants plain digits that fit an
// off_t; its check of the first character keeps out the minus sign that from_chars would accept.
// Text that cannot be read gives the default ByteRange, the whole file, while a readable range
// with no bytes to give is unsatisfiable.
std::optional<off_t> ReadNumber(std::string_view text) {
    if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
    off_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

}  // namespace

ByteRange ChooseByteRange(std::string_view value, off_t size) {
    value = Trimmed(value);
    constexpr std::string_view kUnit = "bytes=";
    // The unit's name is read in any letter case, as HTTP has it.
    if (value.size() < kUnit.size()) return {};
    for (std::size_t i = 0; i < kUnit.size(); ++i) {
        const char c = value[i];
        if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != kUnit[i]) return {};
    }
    const std::string_view range_text = Trimmed(value.substr(kUnit.size()));
    // Several ranges are answered with the whole file rather than a multipart body.
    if (range_text.find(',') != std::string_view::npos) return {};
    const std::size_t dash = range_text.find('-');
    if (dash == std::string_view::npos) return {};
    const std::string_view first_text = range_text.substr(0, dash);
    const std::string_view last_text = range_text.substr(dash + 1);
    if (first_text.empty()) {
        const std::optional<off_t> suffix = ReadNumber(last_text);
        if (!suffix) return {};
        if (*suffix == 0 || size == 0) return {ByteRange::Kind::kUnsatisfiable, 0, 0};
        // For a file of 1000 bytes, "bytes=-200" gives 200 bytes from 800, and "bytes=-5000" gives
        // all 1000 from 0.
        const off_t length = *suffix < size ? *suffix : size;
        return {ByteRange::Kind::kPartial, size - length, length};
    }
    const std::optional<off_t> first = ReadNumber(first_text);
    if (!first) return {};
    off_t last = size - 1;
    if (!last_text.empty()) {
        const std::optional<off_t> asked = ReadNumber(last_text);
        // The end is compared as asked, before it is cut. For 1000 bytes, "2000-3000" must reach
        // the unsatisfiable case below and not look reversed, as "5-2" does.
        if (!asked || *asked < *first) return {};
        if (*asked < last) last = *asked;
    }
    if (*first >= size) return {ByteRange::Kind::kUnsatisfiable, 0, 0};
    // Both ends are included, hence the 1: "0-99" is 100 bytes.
    return {ByteRange::Kind::kPartial, *first, last - *first + 1};
}

}  // namespace qv
