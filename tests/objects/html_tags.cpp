// A tokenizer of HTML tags that follows the states a browser goes through, attribute values
// included, so a test sees exactly where a value ends and whether a new attribute begins.
#include "tests/objects/html_tags.h"

namespace qv::test {
namespace {

// Turns HTML text into a list of tags with a state machine that looks at one character at a time.
// HtmlTags normalises the line ends, then keeps one tag under construction beside the state; the
// ">" that closes it moves it to the result and returns the machine to kData. Some transitions
// leave the character unconsumed, so that the next state judges it again. Text between tags is
// dropped, and so is a tag that is still open when the input ends.
enum class State {
    kData,
    kTagOpen,
    kEndTagOpen,
    kTagName,
    kBeforeAttributeName,
    kAttributeName,
    kAfterAttributeName,
    kBeforeAttributeValue,
    kValueDoubleQuoted,
    kValueSingleQuoted,
    kValueUnquoted,
    kAfterValueQuoted,
    kSelfClosing,
    kBogusComment,
};

// The whitespace of the HTML tokenizer; CR has become LF before tokenizing.
bool IsHtmlSpace(char c) { return c == '\t' || c == '\n' || c == '\f' || c == ' '; }

// Compares ranges because std::isalpha depends on the locale and is undefined for the negative
// values that bytes from 0x80 up have where char is signed.
bool IsAsciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// CR LF and a lone CR both become LF, as the input stream is preprocessed.
std::string NormaliseLineEnds(std::string_view html) {
    std::string out;
    out.reserve(html.size());
    for (std::size_t i = 0; i < html.size(); ++i) {
        if (html[i] != '\r') {
            out += html[i];
            continue;
        }
        out += '\n';
        // Skips the LF of a pair, so "\r\n" gives one LF and "\r\r\n" gives two.
        if (i + 1 < html.size() && html[i + 1] == '\n') ++i;
    }
    return out;
}

}  // namespace

std::vector<HtmlTag> HtmlTags(std::string_view raw) {
    const std::string html = NormaliseLineEnds(raw);
    std::vector<HtmlTag> tags;
    HtmlTag tag;
    State state = State::kData;
    // The name and value states write to attributes.back(), so they may be entered only after this
    // has run for the current tag.
    const auto new_attribute = [&tag] { tag.attributes.emplace_back(); };
    // A moved-from tag has unspecified content, so a fresh one is assigned before the next tag
    // begins.
    const auto emit = [&tags, &tag, &state] {
        tags.push_back(std::move(tag));
        tag = HtmlTag();
        state = State::kData;
    };
    std::size_t i = 0;
    while (i < html.size()) {
        const char c = html[i];
        // False hands the character to the next state. Each such handover leads on to a state that
        // takes the character, so the loop cannot stand still.
        bool consume = true;
        switch (state) {
            case State::kData:
                if (c == '<') state = State::kTagOpen;
                break;
            case State::kTagOpen:
                if (c == '/') {
                    state = State::kEndTagOpen;
                } else if (IsAsciiAlpha(c)) {
                    state = State::kTagName;
                    consume = false;
                } else if (c == '!' || c == '?') {
                    state = State::kBogusComment;
                } else {
                    // "a < b" holds no tag. The character goes back to kData because it may be a
                    // "<" itself: "<<p>" still yields p.
                    state = State::kData;
                    consume = false;
                }
                break;
            case State::kEndTagOpen:
                if (IsAsciiAlpha(c)) {
                    // The slash opens the name and the letters follow it, so "</P>" is reported as
                    // "/p".
                    tag.name = "/";
                    state = State::kTagName;
                    consume = false;
                } else if (c == '>') {
                    state = State::kData;
                } else {
                    state = State::kBogusComment;
                }
                break;
            case State::kTagName:
                if (IsHtmlSpace(c)) {
                    state = State::kBeforeAttributeName;
                } else if (c == '/') {
                    state = State::kSelfClosing;
                } else if (c == '>') {
                    emit();
                } else {
                    tag.name += AsciiLower(c);
                }
                break;
            case State::kBeforeAttributeName:
                if (IsHtmlSpace(c)) break;
                if (c == '/' || c == '>') {
                    state = State::kAfterAttributeName;
                    consume = false;
                } else if (c == '=') {
                    // An "=" where a name should begin becomes its first character: "<p =x>" has
                    // one attribute, named "=x".
                    new_attribute();
                    tag.attributes.back().first = "=";
                    state = State::kAttributeName;
                } else {
                    new_attribute();
                    state = State::kAttributeName;
                    consume = false;
                }
                break;
            case State::kAttributeName:
                if (IsHtmlSpace(c) || c == '/' || c == '>') {
                    state = State::kAfterAttributeName;
                    consume = false;
                } else if (c == '=') {
                    state = State::kBeforeAttributeValue;
                } else {
                    tag.attributes.back().first += AsciiLower(c);
                }
                break;
            case State::kAfterAttributeName:
                // Blanks may stand between a name and its "=": "a = b" is one attribute with the
                // value b, while "a b" makes two without values.
                if (IsHtmlSpace(c)) break;
                if (c == '/') {
                    state = State::kSelfClosing;
                } else if (c == '=') {
                    state = State::kBeforeAttributeValue;
                } else if (c == '>') {
                    emit();
                } else {
                    new_attribute();
                    state = State::kAttributeName;
                    consume = false;
                }
                break;
            case State::kBeforeAttributeValue:
                if (IsHtmlSpace(c)) break;
                if (c == '"') {
                    state = State::kValueDoubleQuoted;
                } else if (c == '\'') {
                    state = State::kValueSingleQuoted;
                } else if (c == '>') {
                    emit();
                } else {
                    // The character already belongs to the value, even a slash: "href=/x" gives
                    // "/x".
                    state = State::kValueUnquoted;
                    consume = false;
                }
                break;
            case State::kValueDoubleQuoted:
            case State::kValueSingleQuoted:
                // Only the quote that opened the value closes it. The other quote, blanks and ">"
                // belong to the value, so title="a'>b" holds a'>b.
                if (c == (state == State::kValueDoubleQuoted ? '"' : '\'')) {
                    state = State::kAfterValueQuoted;
                } else {
                    tag.attributes.back().second += c;
                }
                break;
            case State::kValueUnquoted:
                if (IsHtmlSpace(c)) {
                    state = State::kBeforeAttributeName;
                } else if (c == '>') {
                    emit();
                } else {
                    // Slashes and quotes do not end an unquoted value: in "<a href=x/>" it is
                    // "x/".
                    tag.attributes.back().second += c;
                }
                break;
            case State::kAfterValueQuoted:
                if (IsHtmlSpace(c)) {
                    state = State::kBeforeAttributeName;
                } else if (c == '/') {
                    state = State::kSelfClosing;
                } else if (c == '>') {
                    emit();
                } else {
                    // Without a blank after the closing quote the next character still begins a
                    // new attribute, so a="1"b="2" gives two. A value whose quote closes too early
                    // thus shows up as extra attributes.
                    state = State::kBeforeAttributeName;
                    consume = false;
                }
                break;
            case State::kSelfClosing:
                if (c == '>') {
                    emit();
                } else {
                    // A slash not followed by ">" merely separates, so "<a/b>" is the tag a with
                    // the attribute b.
                    state = State::kBeforeAttributeName;
                    consume = false;
                }
                break;
            case State::kBogusComment:
                // Declarations such as "<!DOCTYPE html>" and malformed end tags such as "</ p>"
                // both arrive here. They leave a tag without attributes.
                if (c == '>') {
                    tag.name = "!";
                    emit();
                }
                break;
        }
        if (consume) ++i;
    }
    return tags;
}

}  // namespace qv::test
