// The media-type table.
#include "server/http/media_types.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "server/http/percent_decoding.h"

namespace qv {
namespace {

// Maps file name extensions to media types and picks the charset for a page's bytes. Loading
// gathers pairs of extension and type from a table file, or from a built-in list when that yields
// none, then sorts them and drops repeats. Lookups are binary searches over that result, so they
// depend on the sort and on both sides being lowered in the same way. Entries refer to their type
// by index, which keeps each one small.
constexpr std::string_view kUnknownType = "application/octet-stream";

std::string LowerAscii(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    });
    return lower;
}

// The blank-separated words of `line`.
std::vector<std::string_view> Words(std::string_view line) {
    std::vector<std::string_view> words;
    std::size_t at = 0;
    while (at < line.size()) {
        const std::size_t begin = line.find_first_not_of(" \t\r\n\v\f", at);
        if (begin == std::string_view::npos) break;
        // The min turns npos, for a word that reaches the end of the line, into the line's size.
        const std::size_t end = std::min(line.find_first_of(" \t\r\n\v\f", begin), line.size());
        words.push_back(line.substr(begin, end - begin));
        at = end;
    }
    return words;
}

}  // namespace

MediaTypes MediaTypes::Load(const std::string& path) {
    MediaTypes table;
    // Read with the C library: the stream classes would pull hundreds of kilobytes of locale
    // machinery into a server that otherwise never touches them.
    if (std::FILE* file = std::fopen(path.c_str(), "re"); file != nullptr) {
        char* buffer = nullptr;
        std::size_t capacity = 0;
        ssize_t length = 0;
        // getline reuses and may move the buffer, so the views taken from a line hold only until
        // the next call; Add copies what it keeps. A negative length means the end or an error.
        while ((length = getline(&buffer, &capacity, file)) >= 0) {
            std::string_view line(buffer, static_cast<std::size_t>(length));
            line = line.substr(0, line.find('#'));
            std::string_view type;
            for (std::string_view word : Words(line)) {
                // The first word is the type and the rest are its extensions, so a line with a
                // type alone adds nothing.
                if (type.empty()) {
                    type = word;
                } else {
                    table.Add(LowerAscii(word), type);
                }
            }
        }
        // The buffer belongs to the caller even when getline fails, so it is freed once, after the
        // loop.
        std::free(buffer);
        std::fclose(file);
    }
    // This also covers a file that opened but named no extension.
    if (table.entries_.empty()) {
        static constexpr std::pair<std::string_view, std::string_view> kBuiltIn[] = {
            {"html", "text/html"},        {"htm", "text/html"},       {"css", "text/css"},
            {"js", "text/javascript"},    {"mjs", "text/javascript"}, {"txt", "text/plain"},
            {"json", "application/json"}, {"png", "image/png"},       {"jpg", "image/jpeg"},
            {"jpeg", "image/jpeg"},       {"gif", "image/gif"},       {"svg", "image/svg+xml"},
            {"ico", "image/x-icon"},      {"webp", "image/webp"},     {"mp4", "video/mp4"},
            {"webm", "video/webm"},       {"mp3", "audio/mpeg"},      {"pdf", "application/pdf"},
            {"wasm", "application/wasm"}, {"xml", "application/xml"}, {"zip", "application/zip"},
        };
        for (const auto& [extension, type] : kBuiltIn) table.Add(std::string(extension), type);
    }
    // The first line that names an extension wins, as in the table's own readers: the stable
    // sort keeps the lines' order among equal extensions, and the first of them is kept.
    std::stable_sort(table.entries_.begin(), table.entries_.end(),
                     [](const Entry& a, const Entry& b) { return a.extension < b.extension; });
    // unique drops only neighbours, so it needs the sort above. If "x" is listed under text/a and
    // later under text/b, it keeps text/a; the unused type stays in `types_`, as removing it would
    // shift the indexes.
    table.entries_.erase(
        std::unique(table.entries_.begin(), table.entries_.end(),
                    [](const Entry& a, const Entry& b) { return a.extension == b.extension; }),
        table.entries_.end());
    table.entries_.shrink_to_fit();
    table.types_.shrink_to_fit();
    return table;
}

// Only the last type is compared, so the type must go in before its entry, whose index is the last
// place: "html" and "htm" both get 0, "css" then gets 1.
void MediaTypes::Add(std::string extension, std::string_view type) {
    // A line names one type for all its extensions, so the type is kept once per line.
    if (types_.empty() || types_.back() != type) types_.emplace_back(type);
    entries_.push_back(Entry{std::move(extension), static_cast<std::uint32_t>(types_.size() - 1)});
}

// Only the part after the last slash or backslash counts, so "a.d/readme" has no extension, while
// "x.tar.GZ" gives "gz" and ".css" gives "css". The view returned for a known type points into the
// table and is valid while that lives unchanged.
std::string_view MediaTypes::TypeOf(std::string_view name) const {
    const std::size_t slash = name.find_last_of("/\\");
    const std::string_view last = slash == std::string_view::npos ? name : name.substr(slash + 1);
    const std::size_t dot = last.rfind('.');
    if (dot == std::string_view::npos) return kUnknownType;
    const std::string extension = LowerAscii(last.substr(dot + 1));
    const auto found = std::lower_bound(
        entries_.begin(), entries_.end(), extension,
        [](const Entry& entry, const std::string& wanted) { return entry.extension < wanted; });
    // lower_bound gives the first extension not less than the wanted one, which may be a different
    // one or the end.
    if (found == entries_.end() || found->extension != extension) return kUnknownType;
    return types_[found->type];
}

// Pure ASCII reads the same in both charsets, so it skips the UTF-8 check and takes the default.
// The cast matters where char is signed, as bytes above 0x7F would be negative there.
std::string_view PageCharset(std::string_view bytes) {
    const bool beyond_ascii = std::any_of(
        bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) > 0x7F; });
    return beyond_ascii && IsValidUtf8(bytes) ? "utf-8" : "windows-1252";
}

}  // namespace qv
