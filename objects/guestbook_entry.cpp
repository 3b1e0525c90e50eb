// Guestbook submissions: finding the form fields, decoding them and appending the entry.
#include "objects/guestbook_entry.h"

#include <array>
#include <optional>
#include <utility>

#include "support/cp1252.h"
#include "support/files.h"
#include "support/store_file.h"
#include "support/text.h"

namespace qv {
namespace {

struct Replacement {
    std::string_view find;
    std::string_view replacement;
};

// The escapes of the form encoding that entries decode, in the order they are applied. The order
// matters: "%25" comes fifth, so an escaped percent sign followed by the digits of a later row is
// decoded twice.
constexpr std::array<Replacement, 28> kFormEscapeTable{{
    {"%21", "!"}, {"%22", "&quot;"}, {"%A7", "\xA7"}, {"%24", "$"},    {"%25", "%"},
    {"%26", "&"}, {"%2F", "/"},      {"%28", "("},    {"%29", ")"},    {"%3D", "="},
    {"%3F", "?"}, {"%B2", "\xB2"},   {"%B3", "\xB3"}, {"%7B", "{"},    {"%5B", "["},
    {"%5D", "]"}, {"%7D", "}"},      {"%5C", "\\"},   {"%DF", "\xDF"}, {"%23", "#"},
    {"%27", "'"}, {"%3A", ":"},      {"%2C", ","},    {"%3B", ";"},    {"%60", "`"},
    {"%7E", "~"}, {"%2B", "+"},      {"%B4", "\xB4"},
}};

std::string ApplyFormEscapeTable(std::string value) {
    for (const Replacement& row : kFormEscapeTable) {
        value = ReplaceNoCase(std::move(value), row.find, row.replacement);
    }
    return value;
}

// Browsers send every letter beyond ASCII as an escape ("Fr%E4nzi"), and the table decodes only a
// few of them; the escapes of bytes 0x80 to 0xFF that are left become those bytes of the page's
// code page. None of them is markup or a quote, so no value can gain markup by it; ASCII escapes
// are left as the table left them. One pass, so a decoded byte is never read again.
std::string DecodeHighEscapes(const std::string& value) {
    std::string out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '%' && i + 2 < value.size()) {
            const int high = HexDigitValue(value[i + 1]);
            const int low = HexDigitValue(value[i + 2]);
            if (high >= 8 && low >= 0) {
                out += static_cast<char>(high * 16 + low);
                i += 2;
                continue;
            }
        }
        out += value[i];
    }
    return out;
}

// Visitors' values are shown as HTML, so the characters that open or close markup and quoted
// attributes are made harmless before anything else. No escape of the table decodes to any of
// them, so decoding cannot bring them back.
std::string EscapeMarkup(const std::string& value) {
    std::string out;
    out.reserve(value.size());
    for (const char c : value) {
        switch (c) {
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// Whether `c` may stand in the unquoted value of an attribute as it is. Browsers end such a value
// at any of their whitespace (TAB, LF, FF, CR, space) and treat quotes, "=", "<", ">" and the
// grave accent in it as errors; every other control character is written as an escape too, so
// that no parser reads it otherwise.
bool StaysInUnquotedValue(char c) {
    if (IsControl1252(c)) return false;
    switch (c) {
        case ' ':
        case '"':
        case '\'':
        case '`':
        case '=':
        case '<':
        case '>':
            return false;
        default:
            return true;
    }
}

// The e-mail is also the unquoted value of the link's href attribute, where the bytes above would
// end the value or start a new attribute; they are percent-encoded, which a mail link decodes.
std::string AsLinkTarget(std::string_view email) {
    std::string out;
    out.reserve(email.size());
    for (const char c : email) {
        if (StaysInUnquotedValue(c)) {
            out += c;
        } else {
            AppendPercentEscape(out, c);
        }
    }
    return out;
}

}  // namespace

std::string_view FormDataOf(std::string_view request_text) {
    // The head ends at the first line end followed by an empty line, ended by CR LF or LF alone.
    for (std::size_t i = request_text.find('\n'); i != std::string_view::npos;
         i = request_text.find('\n', i + 1)) {
        const std::string_view rest = request_text.substr(i + 1);
        if (rest.starts_with('\n')) return rest.substr(1);
        if (rest.starts_with("\r\n")) return rest.substr(2);
    }
    return {};
}

std::string ExtractFormField(std::string_view form_data, std::string_view searched) {
    // Upper-casing keeps every character in its place, so a position found in the copy is the
    // same position in the form data.
    const std::string upper = UpperCase1252(form_data);
    const std::size_t found = upper.find(searched);
    if (found == std::string::npos) return {};
    const std::size_t start = found + searched.size();
    const std::size_t end = form_data.find('&', start);
    if (end == std::string_view::npos) return {};
    return std::string(form_data.substr(start, end - start));
}

std::string DecodeName(const std::string& value) {
    return DecodeHighEscapes(ReplaceNoCase(ApplyFormEscapeTable(EscapeMarkup(value)), "+", " "));
}

std::string DecodeEmail(const std::string& value) {
    return DecodeHighEscapes(ApplyFormEscapeTable(EscapeMarkup(value)));
}

std::string DecodeComment(const std::string& value) {
    std::string decoded = ReplaceNoCase(EscapeMarkup(value), "+", " ");
    decoded = ReplaceNoCase(std::move(decoded), "%0D%0A", "<br>");
    return DecodeHighEscapes(ApplyFormEscapeTable(std::move(decoded)));
}

std::string BuildGuestbookEntry(std::string_view form_data) {
    const std::string name = DecodeName(ExtractFormField(form_data, "NAME="));
    const std::string email = DecodeEmail(ExtractFormField(form_data, "E-MAIL="));
    const std::string comment = DecodeComment(ExtractFormField(form_data, "COMMENT="));

    std::string entry = "<b><u>Name:</u></b>&nbsp;&nbsp;";
    entry += name;
    entry += "&nbsp;&nbsp;&nbsp;<b><u>E-Mail:</u></b>&nbsp;&nbsp;<a href=mailto:";
    entry += AsLinkTarget(email);
    entry += ">";
    entry += email;
    entry += "</a><br><br><b><u>Comment:</u></b><br>";
    entry += comment;
    entry += "<br><br><br><br>";
    return entry;
}

bool AddGuestbookEntry(StoreRegistry& stores, std::string& request_text,
                       std::string& requested_page, const std::string& application_directory,
                       std::string_view store_name) {
    const std::string line = BuildGuestbookEntry(FormDataOf(request_text)) + "\r\n";
    const std::optional<std::string> directory = WithTrailingBackslash(application_directory);
    const bool stored =
        directory.has_value() && !AppendWhole(stores, *directory + std::string(store_name), line);
    // The submission is answered by the guestbook page whether or not the entry was stored.
    request_text.clear();
    requested_page = "guestbook.html";
    return stored;
}

}  // namespace qv
