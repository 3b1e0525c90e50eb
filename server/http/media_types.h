// The media types of served files, by the extension of their names, and the charset of pages.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

class MediaTypes {
  public:
    // The system's table at `path` ("type ext ext ..." lines, "#" comments); a table that cannot
    // be read gives a few built-in entries for the common web files.
    static MediaTypes Load(const std::string& path = "/etc/mime.types");

    // The type of the name's extension (after its last "." in its last part, in any letter
    // case), or "application/octet-stream" when it has none or the table does not know it.
    std::string_view TypeOf(std::string_view name) const;

    std::size_t Size() const { return entries_.size(); }

  private:
    struct Entry {
        std::string extension;
        std::uint32_t type = 0;  // index into `types_`
    };
    void Add(std::string extension, std::string_view type);

    // Sorted by extension once loaded; a line's type is stored once for all its extensions.
    std::vector<Entry> entries_;
    std::vector<std::string> types_;
};

// The charset a text page is sent with: "utf-8" when `bytes` are valid UTF-8 and hold a byte
// above 0x7F, else "windows-1252", the program's own.
std::string_view PageCharset(std::string_view bytes);

}  // namespace qv
