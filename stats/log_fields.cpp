// Cutting log lines into fields, at the labels of the access log.
#include "stats/log_fields.h"

#include <algorithm>
#include <cstring>

namespace qv {
namespace {

// Cuts a log line into its five fields at fixed labels, and reduces a language header to its first
// tag. SplitLogLine looks for the labels from left to right and gives up at the first one it
// cannot find, so a result holds either every cut or nothing. The fields are views into the
// caller's line, while PrimaryLanguage works apart from them and writes into a buffer its caller
// supplies.
constexpr std::string_view kDateEnd = " ; ";
constexpr std::string_view kFieldEnd = "; ";
constexpr std::string_view kLanguageLabel = "; requested Language: ";
constexpr std::string_view kPageLabel = "; requested page: ";

// The position of `needle` in `text` from `from`, or npos. Every label holds a ";" and a browser
// only a few, so jumping between them with memchr beats a general substring search.
std::size_t Find(std::string_view text, std::string_view needle, std::size_t from) {
    // The search runs on the ";" and steps back by its offset in the needle: 1 for " ; ", 0 for
    // the other labels. A needle without a ";" would not work here.
    const std::size_t mark_at = needle.find(';');
    const char* const end = text.data() + text.size();
    const char* at = text.data() + std::min(from, text.size());
    while (static_cast<std::size_t>(end - at) >= needle.size()) {
        const auto* mark = static_cast<const char*>(
            std::memchr(at + mark_at, ';', static_cast<std::size_t>(end - at) - mark_at));
        if (mark == nullptr) return std::string_view::npos;
        const char* start = mark - mark_at;
        // Too few bytes are left for the needle, and a later ";" would leave fewer still.
        if (static_cast<std::size_t>(end - start) < needle.size()) return std::string_view::npos;
        if (std::memcmp(start, needle.data(), needle.size()) == 0) {
            return static_cast<std::size_t>(start - text.data());
        }
        // One byte past the failed start puts the next memchr just behind the ";" already tried,
        // so each round moves on.
        at = start + 1;
    }
    return std::string_view::npos;
}

}  // namespace

std::optional<LogFields> SplitLogLine(std::string_view line) {
    const std::size_t date_end = Find(line, kDateEnd, 0);
    if (date_end == std::string_view::npos || date_end == 0) return std::nullopt;
    const std::size_t address_start = date_end + kDateEnd.size();
    const std::size_t address_end = Find(line, kFieldEnd, address_start);
    if (address_end == std::string_view::npos || address_end == address_start) return std::nullopt;
    const std::size_t agent_start = address_end + kFieldEnd.size();
    // The browser may be empty, so its label can begin at the "; " that ends the address.
    const std::size_t language_label = Find(line, kLanguageLabel, address_end);
    if (language_label == std::string_view::npos) return std::nullopt;
    const std::size_t language_start = language_label + kLanguageLabel.size();
    const std::size_t page_label = Find(line, kPageLabel, language_start);
    if (page_label == std::string_view::npos) return std::nullopt;
    LogFields fields;
    fields.date_time = line.substr(0, date_end);
    fields.address = line.substr(address_start, address_end - address_start);
    fields.agent = language_label >= agent_start
                       ? line.substr(agent_start, language_label - agent_start)
                       : std::string_view();
    fields.language = line.substr(language_start, page_label - language_start);
    fields.page = line.substr(page_label + kPageLabel.size());
    return fields;
}

// The result points into `buffer` or at a literal, so it must not outlive the buffer. It has no
// terminating zero, and a tag longer than 16 characters is cut there.
std::string_view PrimaryLanguage(std::string_view accept_language, char (&buffer)[16]) {
    std::size_t start = 0;
    while (start < accept_language.size() &&
           (accept_language[start] == ' ' || accept_language[start] == '\t')) {
        ++start;
    }
    std::size_t length = 0;
    for (std::size_t i = start; i < accept_language.size() && length < sizeof buffer; ++i) {
        const char c = accept_language[i];
        if (c == '-' || c == '_' || c == ';' || c == ',' || c == ' ' || c == '\t') break;
        buffer[length++] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    if (length == 0) return "(none)";
    return {buffer, length};
}

}  // namespace qv
