// The stores beside the program: their names, and writes that never leave one half-written.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

namespace qv {

inline constexpr std::string_view kSettingsFileName = "Quorvane.ini";
inline constexpr std::string_view kAccessLogFileName = "Log.log";
inline constexpr std::string_view kCounterFileName = "counter.ini";
inline constexpr std::string_view kGuestbookFileName = "guestbook.ini";

// The temporary file beside `path` that `ReplaceFileAtomically` writes before renaming it.
std::string TemporaryPathFor(std::string_view path);

// Replaces the file at `path` with `content`: writes the temporary file beside it, then renames
// it over `path`, so the file is always either the old one or the new one, whole. Returns false
// and leaves the old file as it was when any step fails.
bool ReplaceFileAtomically(const std::string& path, std::string_view content);

// Appends `content` to the file at `path` (creating it) with one write. When the write fails
// part-way, the file is cut back to its old length. Returns false when `content` was not
// appended whole.
bool AppendWhole(const std::string& path, std::string_view content);

// Counts the successful writes of this process to its stores.
unsigned long StoreWriteCount();

// Tells whether the file with this device and inode is the latest version of a store that this
// process wrote, so that a replaced store is known without looking it up again.
bool IsWrittenStore(dev_t device, ino_t inode);

}  // namespace qv
