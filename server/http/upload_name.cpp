// The upload name rule, its numbered alternatives and the download header.
#include "server/http/upload_name.h"

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "server/http/http_headers.h"
#include "server/http/percent_decoding.h"
#include "support/store_file.h"
#include "support/text.h"

namespace qv {
namespace {

// Turns the name a client sends into a host file name fit for storing, and builds the header that
// offers such a file back. A target's last component is percent-decoded, converted to host bytes
// and then checked, so the check sees the very bytes that would be stored. NumberedUploadName and
// AttachmentHeader work on a name alone and do not repeat that check. The functions share no state
// beyond constant tables.
constexpr std::array kProgramFileNames = {
    kSettingsFileName,  kAccessLogFileName,     kCounterFileName,
    kGuestbookFileName, kHeldGuestbookFileName, kBlockListFileName,
};

constexpr std::array<std::string_view, 4> kScriptedExtensions = {"html", "htm", "svg", "xhtml"};

bool IsC0OrDelete(unsigned char byte) { return byte < 0x20 || byte == 0x7F; }

// C0 bytes, DEL, and the C1 characters U+0080 to U+009F, which are 0xC2 then 0x80 to 0x9F in
// UTF-8 and which a terminal may read as the start of a control sequence.
bool HoldsControl(std::string_view name) {
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto byte = static_cast<unsigned char>(name[i]);
        if (IsC0OrDelete(byte)) return true;
        // A lead byte at the very end has no partner to test, so the bound comes before the read
        // of name[i + 1].
        if (byte == 0xC2 && i + 1 < name.size()) {
            const auto next = static_cast<unsigned char>(name[i + 1]);
            if (next >= 0x80 && next <= 0x9F) return true;
        }
    }
    return false;
}

bool IsUtf8Continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The longest start of `text` with at most `limit` bytes that ends between two characters.
std::string_view CutBetweenCharacters(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return text;
    // The size exceeds `limit` here, so text[end] is readable. If that byte continues a character,
    // the cut would split it, so `end` moves back to the lead byte: "é" (0xC3 0xA9) with limit 1
    // gives an empty result.
    std::size_t end = limit;
    while (end > 0 && IsUtf8Continuation(text[end])) --end;
    return text.substr(0, end);
}

// The bytes RFC 8187 lets stand unescaped in an extended header value.
bool IsAttrChar(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("!#$&+-.^_`|~").find(c) != std::string_view::npos;
}

}  // namespace

UploadNameCheck CheckUploadName(std::string_view name) {
    if (name.empty()) return UploadNameCheck::kEmpty;
    // Tested before the leading dot below, which would otherwise report both names as kHidden.
    if (name == "." || name == "..") return UploadNameCheck::kDotName;
    if (name.find_first_of("/\\") != std::string_view::npos) return UploadNameCheck::kSeparator;
    if (HoldsControl(name)) return UploadNameCheck::kControlByte;
    if (name.front() == '.') return UploadNameCheck::kHidden;
    // What arrives is there to be fetched, by the same names as every page.
    if (name.find_first_of(":*?") != std::string_view::npos) return UploadNameCheck::kUnservable;
    if (name.size() > kMaxUploadNameBytes) return UploadNameCheck::kTooLong;
    for (const std::string_view own : kProgramFileNames) {
        if (EqualNoCaseAscii(name, own)) return UploadNameCheck::kProgramFile;
    }
    return UploadNameCheck::kAccepted;
}

UploadName ChooseUploadName(std::string_view decoded) {
    UploadName chosen;
    std::string host = DecodedNameToHostPath(decoded);
    chosen.check = CheckUploadName(host);
    // A refused name is not passed on; callers see only the reason in `check`.
    if (chosen.check == UploadNameCheck::kAccepted) chosen.name = std::move(host);
    return chosen;
}

UploadName UploadNameFromTarget(std::string_view raw) {
    return ChooseUploadName(PercentDecode(raw));
}

std::string NumberedUploadName(std::string_view name, unsigned number) {
    if (number == 0) return std::string(name);
    const std::string suffix = " (" + std::to_string(number) + ")";
    std::size_t dot = name.rfind('.');
    // A dot in first place begins the name rather than an extension, so ".profile" numbers as
    // ".profile (1)".
    if (dot == std::string_view::npos || dot == 0) dot = name.size();
    std::string_view stem = name.substr(0, dot);
    std::string_view extension = name.substr(dot);
    // Past this test the suffix and extension take less than the limit, so the subtraction below
    // cannot wrap and leaves the stem at least one byte of room. A 255-byte name ending in ".jpg"
    // with number 1 keeps 255 - 4 - 4 = 247 stem bytes.
    if (suffix.size() + extension.size() >= kMaxUploadNameBytes) {
        stem = name;
        extension = {};
    }
    stem = CutBetweenCharacters(stem, kMaxUploadNameBytes - suffix.size() - extension.size());
    std::string numbered(stem);
    numbered += suffix;
    numbered += extension;
    return numbered;
}

bool NeedsAttachment(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return false;
    const std::string_view extension = name.substr(dot + 1);
    for (const std::string_view scripted : kScriptedExtensions) {
        if (EqualNoCaseAscii(extension, scripted)) return true;
    }
    return false;
}

std::string AttachmentHeader(std::string_view name) {
    std::string quoted;
    bool printable = true;
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x80 || IsC0OrDelete(byte)) {
            printable = false;
            // Continuation bytes add nothing, so a character of several bytes becomes a single
            // "_": "é.txt" is quoted as "_.txt".
            if (!IsUtf8Continuation(c)) quoted += '_';
            continue;
        }
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += c;
    }
    std::string line = "Content-Disposition: attachment; filename=\"" + quoted + "\"";
    if (!printable) {
        // The extended form starts again from the original bytes, not from `quoted`, so neither
        // the underscores nor the backslashes reach it.
        line += "; filename*=UTF-8''";
        for (const char c : name) {
            if (IsAttrChar(c)) {
                line += c;
            } else {
                AppendPercentEscape(line, c);
            }
        }
    }
    line += "\r\n";
    return line;
}

}  // namespace qv
