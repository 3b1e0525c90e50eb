// The media-type table.
#include "server/media_types.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "server/percent_decoding.h"

namespace qv {
namespace {

constexpr std::string_view kUnknownType = "application/octet-stream";

// Changes only A to Z, whatever the locale, so the bytes of UTF-8 letters pass through untouched.
std::string LowerAscii(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    });
    return lower;
}

}  // namespace

// Each line gives a type and then its extensions, as in `text/html html htm`. The built-in table
// serves only when the file yields no extension at all, as when it cannot be opened; the two are
// never merged.
MediaTypes MediaTypes::Load(const std::string& path) {
    MediaTypes table;
    std::ifstream file(path);
    std::string line;
    while (file && std::getline(file, line)) {
        const std::size_t hash = line.find('#');
        if (hash != std::string::npos) line.resize(hash);
        std::istringstream words(line);
        std::string type;
        std::string extension;
        // Blank lines and lines holding only a comment have no first word.
        if (!(words >> type)) continue;
        // The first line that names an extension wins, as in the table's own readers.
        while (words >> extension) table.types_.emplace(LowerAscii(extension), type);
    }
    if (!table.types_.empty()) return table;
    static constexpr std::pair<std::string_view, std::string_view> kBuiltIn[] = {
        {"html", "text/html"},        {"htm", "text/html"},       {"css", "text/css"},
        {"js", "text/javascript"},    {"mjs", "text/javascript"}, {"txt", "text/plain"},
        {"json", "application/json"}, {"png", "image/png"},       {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},       {"gif", "image/gif"},       {"svg", "image/svg+xml"},
        {"ico", "image/x-icon"},      {"webp", "image/webp"},     {"mp4", "video/mp4"},
        {"webm", "video/webm"},       {"mp3", "audio/mpeg"},      {"pdf", "application/pdf"},
        {"wasm", "application/wasm"}, {"xml", "application/xml"}, {"zip", "application/zip"},
    };
    for (const auto& [extension, type] : kBuiltIn) {
        table.types_.emplace(std::string(extension), std::string(type));
    }
    return table;
}

// The view points into the table or at a constant, so it must not outlive the table. `x.tar.GZ`
// looks up `gz`, and `a.b/readme` is unknown because a dot in a folder's name does not count.
std::string_view MediaTypes::TypeOf(std::string_view name) const {
    const std::size_t slash = name.find_last_of("/\\");
    const std::string_view last = slash == std::string_view::npos ? name : name.substr(slash + 1);
    const std::size_t dot = last.rfind('.');
    if (dot == std::string_view::npos) return kUnknownType;
    const auto found = types_.find(LowerAscii(last.substr(dot + 1)));
    return found == types_.end() ? kUnknownType : std::string_view(found->second);
}

// Bytes within ASCII, or none at all, give windows-1252, which reads them just as UTF-8 would. The
// bytes C3 A9 give utf-8, while a lone E9 is not valid UTF-8 and gives windows-1252.
std::string_view PageCharset(std::string_view bytes) {
    // Where `char` is signed, a byte such as E9 is negative and would never exceed 0x7F without
    // the cast.
    const bool beyond_ascii = std::any_of(
        bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) > 0x7F; });
    return beyond_ascii && IsValidUtf8(bytes) ? "utf-8" : "windows-1252";
}

}  // namespace qv
