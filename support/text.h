// Text routines over Windows-1252 strings.
#pragma once

#include <string>
#include <string_view>

namespace qv {

// Returns `text` with every non-overlapping occurrence of `find`, matched without regard to
// Windows-1252 letter case and taken from left to right, replaced by `replacement`. Inserted
// text is never searched again. An empty `find` returns the text unchanged.
std::string ReplaceNoCase(std::string text, std::string_view find, std::string_view replacement);

// The value of the hexadecimal digit `c` (0-9, a-f, A-F); -1 for any other byte.
int HexDigitValue(char c);

// Appends the byte `c` to `out` as "%" and two upper-case hexadecimal digits.
void AppendPercentEscape(std::string& out, char c);

// Whether `c` is a control character of Windows-1252 text: below 0x20, DEL, or one of the five
// bytes the code page leaves undefined, which are C1 controls once the text is shown as Unicode.
bool IsControl1252(char c);

// Which bytes a field escapes: C0 and DEL (what a line of a file must not hold), or every control
// character of Windows-1252 text (what a window or a terminal must not be given).
enum class ControlBytes { kC0AndDelete, kAll1252 };

// Appends `field` to `out` with CR, LF and the other control bytes of `which` written as "%" and
// two upper-case hexadecimal digits, so that a field can never end its line or send a sequence to
// a terminal.
void AppendEscapingControlBytes(std::string& out, std::string_view field,
                                ControlBytes which = ControlBytes::kC0AndDelete);

// `field` with its control bytes escaped as by AppendEscapingControlBytes.
std::string EscapeControlBytes(std::string_view field,
                               ControlBytes which = ControlBytes::kC0AndDelete);

// `text` with the characters that could end an HTML text or attribute ("&", "<", ">", the two
// quotes) written as character references.
std::string EscapeHtml(std::string_view text);

}  // namespace qv
