// The owner's work on the guestbook's stores: listing entries, approving and deleting them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "support/store_registry.h"

namespace qv {

// The whole text of the store at `path`; "" when it is missing. Returns nothing when it cannot be
// read, is no regular file (noted in `stores`) or is larger than the window can hold (64 MiB).
std::optional<std::string> ReadListedStore(StoreRegistry& stores, const std::string& path);

// An entry as plain text for the owner to read: tags dropped, line breaks as spaces, the
// character references the entries use decoded; nothing of it is ever taken as markup.
std::string EntryAsText(std::string_view entry);

// The entries of the store at `path` in file order, each without its line end; an empty list
// when the store is missing. Returns nothing when it cannot be read, is no regular file (noted
// in `stores`) or is larger than the window can hold.
std::optional<std::vector<std::string>> ReadGuestbookEntries(StoreRegistry& stores,
                                                             const std::string& path);

// Rewrites the store at `path` by the atomic replace without the first entry equal to `entry`;
// every other byte stays as it was. Returns no error on success, `no_such_file_or_directory`
// when no entry is equal, and the reason otherwise, leaving the store as it was.
std::error_code DeleteGuestbookEntry(StoreRegistry& stores, const std::string& path,
                                     const std::string& entry);

// Moves the held entry `entry` to the end of "guestbook.ini" of `application_directory`: appends
// it there first, then deletes it from "guestbook-held.ini", so a failure between the two steps
// can leave it in both stores but never in neither. Returns no error on success.
std::error_code ApproveGuestbookEntry(StoreRegistry& stores,
                                      const std::string& application_directory,
                                      const std::string& entry);

}  // namespace qv
