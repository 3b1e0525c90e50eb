// Guestbook submissions: the form fields, their decoding and the stored entry.
#pragma once

#include <string>
#include <string_view>

#include "support/store_file.h"
#include "support/store_registry.h"

namespace qv {

// The form data of a request: what follows the empty line that ends its head (CR LF CR LF, or
// LF LF). Empty when the head has not ended.
std::string_view FormDataOf(std::string_view request_text);

// The raw value of one field: after the first occurrence of `searched` ("NAME=", "E-MAIL=" or
// "COMMENT=") in the upper-cased form data, up to the next "&". Empty when the field does not
// occur or no "&" follows it.
std::string ExtractFormField(std::string_view form_data, std::string_view searched);

// Decoding of the three fields, each by its own sequence of replacements; after it, every escape
// of a byte from 0x80 to 0xFF that is left ("%E4", in either case) is that byte.
std::string DecodeName(const std::string& value);
std::string DecodeEmail(const std::string& value);
std::string DecodeComment(const std::string& value);

// The entry line (without its CR LF) for the given form data.
std::string BuildGuestbookEntry(std::string_view form_data);

// Appends the entry built from the form data of `request_text`, followed by CR LF, to the store
// `store_name` ("guestbook.ini" unless the entry is held) of `application_directory` in one
// write; then empties `request_text` and sets `requested_page` to "guestbook.html". Returns
// whether the entry was stored whole (noted in `stores`).
bool AddGuestbookEntry(StoreRegistry& stores, std::string& request_text,
                       std::string& requested_page, const std::string& application_directory,
                       std::string_view store_name = kGuestbookFileName);

}  // namespace qv
