// Percent-decoding of request targets, and the encoding of names into link targets.
#pragma once

#include <string>
#include <string_view>

namespace qv {

// Replaces each "%XX" (two hex digits, either case) by the byte it names, once; a "%" that is not
// followed by two hex digits stays as it is.
std::string PercentDecode(std::string_view text);

// The name a target stands for in an answer with headers: its part before any query ("?"),
// percent-decoded once.
std::string DecodedTargetPath(std::string_view target);

// Encodes every byte of `name` but the unreserved ones (letters, digits, "-", ".", "_", "~") and
// "/" as "%XX", so that `PercentDecode` gives `name` back whatever bytes it holds.
std::string PercentEncode(std::string_view name);

// Encodes every byte of `text` outside visible ASCII (control bytes, the blank, DEL, 0x80 and up)
// as "%XX" with upper-case digits, so that `text` can stand in a header's value; visible bytes,
// "%" among them, stay as they are.
std::string PercentEncodeInvisible(std::string_view text);

// Whether `text` is well-formed UTF-8 (no overlong forms, no surrogates, nothing past U+10FFFF).
bool IsValidUtf8(std::string_view text);

// The host path of a decoded page name: its bytes as they are when they are valid UTF-8, else
// read as Windows-1252 and converted; a backslash is a separator either way.
std::string DecodedNameToHostPath(std::string_view page_name);

}  // namespace qv
