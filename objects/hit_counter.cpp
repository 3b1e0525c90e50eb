// The hit counter: reading, counting and writing back the count kept in "counter.ini".
#include "objects/hit_counter.h"

#include <charconv>
#include <cmath>
#include <system_error>

#include "support/files.h"
#include "support/store_file.h"
#include "support/text.h"
#include "support/unique_fd.h"

namespace qv {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Counts the digits at the start of `text`.
std::size_t DigitRun(std::string_view text) {
    std::size_t n = 0;
    while (n < text.size() && IsDigit(text[n])) ++n;
    return n;
}

// The count text of the store at `path`: "0" when there is none, or when what has its name is no
// regular file, which is left alone as a store that cannot be written. Nothing when the store
// cannot be read or is longer than any count, so that a passing read failure never restarts the
// count from 1.
std::optional<std::string> ReadCountText(StoreRegistry& stores, const std::string& path) {
    UniqueFd fd;
    switch (OpenStore(stores, path, fd)) {
        case StoreOpening::kMissing:
        case StoreOpening::kRefused:
            return "0";
        case StoreOpening::kFailed:
            return std::nullopt;
        case StoreOpening::kOpened:
            break;
    }
    return ReadStoreUpTo(fd.Get(), kLongestCountStore);
}

// Whole counts up to this value are exact in a double and are written with every digit.
constexpr double kLargestExactWhole = 9007199254740992.0;  // 2^53

}  // namespace

std::optional<double> ReadNumericText(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);

    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // The grammar is checked here rather than left to the parser, which would also take words
    // such as "inf" and "nan" that no owner means as a count.
    const std::size_t whole = DigitRun(text);
    std::size_t length = whole;
    std::size_t fraction = 0;
    if (length < text.size() && text[length] == '.') {
        fraction = DigitRun(text.substr(length + 1));
        length += 1 + fraction;
    }
    if (whole + fraction == 0) return std::nullopt;
    if (length < text.size() && (text[length] == 'e' || text[length] == 'E')) {
        std::size_t at = length + 1;
        if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
        const std::size_t exponent = DigitRun(text.substr(at));
        if (exponent == 0) return std::nullopt;
        length = at + exponent;
    }
    if (length != text.size()) return std::nullopt;

    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // A number beyond the range of a double cannot be counted on from.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return negative ? -value : value;
}

std::string CountPageForm(double count) {
    std::string form = std::signbit(count) && count != 0 ? "-" : " ";
    const double magnitude = std::fabs(count);
    // to_chars is used because it ignores the locale, which could otherwise turn the decimal
    // point into a comma.
    char digits[64];
    std::to_chars_result written{};
    if (std::trunc(magnitude) == magnitude && magnitude <= kLargestExactWhole) {
        written =
            std::to_chars(digits, digits + sizeof digits, magnitude, std::chars_format::fixed, 0);
    } else {
        written = std::to_chars(digits, digits + sizeof digits, magnitude,
                                std::chars_format::general, 15);
    }
    for (char* c = digits; c != written.ptr; ++c) {
        form += *c == 'e' ? 'E' : *c;
    }
    return form;
}

std::string CountStoreForm(double count) { return CountPageForm(count) + " \r\n"; }

HitCounter::~HitCounter() { Flush(); }

std::string HitCounter::Apply(std::string page_text, const std::string& application_directory) {
    return Fill(std::move(page_text), application_directory, true);
}

std::string HitCounter::Preview(std::string page_text, const std::string& application_directory) {
    return Fill(std::move(page_text), application_directory, false);
}

std::string HitCounter::Fill(std::string page_text, const std::string& application_directory,
                             bool counted) {
    if (page_text.find("$counter") == std::string::npos) return page_text;
    const std::optional<std::string> directory = WithTrailingBackslash(application_directory);
    if (!directory) return page_text;
    const std::string path = *directory + std::string(kCounterFileName);

    if (!pending_ || path != pending_path_) {
        Flush();
        std::optional<double> count = UnchangedWrittenCount(path);
        if (!count) {
            const std::optional<std::string> stored = ReadCountText(stores_, path);
            if (!stored) return page_text;
            count = ReadNumericText(*stored);
            if (!count) return page_text;
        }
        pending_ = *count;
        pending_path_ = path;
    }
    if (!counted)
        return ReplaceNoCase(std::move(page_text), "$counter", CountPageForm(*pending_ + 1));
    *pending_ += 1;
    dirty_ = true;
    return ReplaceNoCase(std::move(page_text), "$counter", CountPageForm(*pending_));
}

bool HitCounter::Flush() {
    if (!pending_) return true;
    bool written = true;
    if (dirty_) {
        Written now{pending_path_, *pending_, {}};
        // A store that cannot be written keeps its old count; the visitor still saw the new one.
        written =
            !WriteSmallStore(stores_, pending_path_, CountStoreForm(*pending_), &now.identity);
        written_.reset();
        if (written) written_ = std::move(now);
    }
    pending_.reset();
    dirty_ = false;
    return written;
}

std::optional<double> HitCounter::UnchangedWrittenCount(const std::string& path) const {
    struct stat st {};
    if (!written_ || written_->path != path || lstat(path.c_str(), &st) != 0) return std::nullopt;
    const struct stat& was = written_->identity;
    // Every write changes the modification time, and a rename keeps it.
    const bool unchanged = S_ISREG(st.st_mode) && st.st_dev == was.st_dev &&
                           st.st_ino == was.st_ino && st.st_size == was.st_size &&
                           st.st_mtim.tv_sec == was.st_mtim.tv_sec &&
                           st.st_mtim.tv_nsec == was.st_mtim.tv_nsec;
    if (!unchanged) return std::nullopt;
    return written_->count;
}

std::string ApplyHitCounter(StoreRegistry& stores, std::string page_text,
                            const std::string& application_directory) {
    HitCounter counter(stores);
    std::string text = counter.Apply(std::move(page_text), application_directory);
    counter.Flush();
    return text;
}

}  // namespace qv
