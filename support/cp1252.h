// The Windows-1252 code page: its case tables and conversion to and from UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace qv {

// Lower-case of one Windows-1252 character; characters without a lower case come back unchanged.
char LowerCase1252(char c);

// Upper-case of one Windows-1252 character; characters without an upper case come back unchanged.
char UpperCase1252(char c);

// Lower-cases every character; the result has the length of the text, position for position.
std::string LowerCase1252(std::string_view text);

// Upper-cases every character; the result has the length of the text, position for position.
std::string UpperCase1252(std::string_view text);

// Converts Windows-1252 text to UTF-8. The five bytes the code page leaves undefined become the
// C1 controls of the same value, so every byte survives a round trip.
std::string Cp1252ToUtf8(std::string_view text);

// Converts UTF-8 to Windows-1252. A character the code page cannot hold, and each byte of a
// malformed sequence, becomes "?".
std::string Utf8ToCp1252(std::string_view text);

}  // namespace qv
