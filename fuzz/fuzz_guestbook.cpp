// Fuzzes guestbook submissions: the form data, its fields, their decoding and the entry's markup.
//
// Input: a request's text. Its form data and, to reach the decoders sooner, the input itself are
// each built into an entry.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "objects/guestbook_entry.h"

namespace {

constexpr std::string_view kLinkOpening = "<a href=mailto:";

// The markup of an entry is the entry's own: every "<" opens one of its tags, no ">" stands
// outside them and no '"' anywhere, so a visitor's value cannot open a tag (such as "<script")
// or leave an attribute. The link target is an unquoted attribute value and must stay one: no
// whitespace, no other control byte, no quote, "=" or "<" in it.
void CheckEntryMarkup(std::string_view entry) {
    static constexpr std::string_view kTags[] = {"<b>", "</b>", "<u>", "</u>", "<br>", "</a>"};
    int links = 0;
    for (std::size_t i = 0; i < entry.size();) {
        const char c = entry[i];
        QV_FUZZ_CHECK(c != '"' && c != '>');
        if (c != '<') {
            ++i;
            continue;
        }
        const std::string_view rest = entry.substr(i);
        if (rest.starts_with(kLinkOpening)) {
            ++links;
            const std::size_t end = rest.find('>');
            QV_FUZZ_CHECK(end != std::string_view::npos);
            for (const char t : rest.substr(kLinkOpening.size(), end - kLinkOpening.size())) {
                const auto byte = static_cast<unsigned char>(t);
                QV_FUZZ_CHECK(byte > 0x20 && byte != 0x7F && t != '"' && t != '\'' && t != '`' &&
                              t != '=' && t != '<');
            }
            i += end + 1;
            continue;
        }
        std::size_t tag_size = 0;
        for (const std::string_view tag : kTags) {
            if (rest.starts_with(tag)) tag_size = tag.size();
        }
        QV_FUZZ_CHECK(tag_size != 0);
        i += tag_size;
    }
    QV_FUZZ_CHECK(links == 1);
}

// A decoded value holds no markup of its own; only a comment's line breaks become "<br>".
void CheckDecodedValue(std::string_view value, bool line_breaks) {
    for (std::size_t i = 0; i < value.size(); ++i) {
        QV_FUZZ_CHECK(value[i] != '"');
        if (value[i] == '<') {
            QV_FUZZ_CHECK(line_breaks && value.substr(i).starts_with("<br>"));
            i += 3;
        } else {
            QV_FUZZ_CHECK(value[i] != '>');
        }
    }
}

void CheckField(std::string_view form_data, std::string_view searched) {
    const std::string field = qv::ExtractFormField(form_data, searched);
    QV_FUZZ_CHECK(field.find('&') == std::string::npos);
    QV_FUZZ_CHECK(form_data.find(field) != std::string_view::npos);
}

void CheckForm(std::string_view form_data) {
    CheckField(form_data, "NAME=");
    CheckField(form_data, "E-MAIL=");
    CheckField(form_data, "COMMENT=");
    CheckEntryMarkup(qv::BuildGuestbookEntry(form_data));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    const std::string_view request(reinterpret_cast<const char*>(bytes), size);

    // The form data is the tail of the request.
    const std::string_view form_data = qv::FormDataOf(request);
    if (!form_data.empty()) {
        QV_FUZZ_CHECK(form_data.data() >= request.data() &&
                      form_data.data() + form_data.size() == request.data() + request.size());
    }
    CheckForm(form_data);
    CheckForm(request);

    const std::string value(request);
    CheckDecodedValue(qv::DecodeName(value), false);
    CheckDecodedValue(qv::DecodeEmail(value), false);
    CheckDecodedValue(qv::DecodeComment(value), true);
    return 0;
}
