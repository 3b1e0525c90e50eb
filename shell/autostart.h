// The desktop session's autostart entry that starts this program when the owner logs in.
#pragma once

#include <optional>
#include <string>
#include <system_error>

namespace qv {

// ~/.config/autostart/quorvane.desktop, or under $XDG_CONFIG_HOME when that is an absolute path;
// nothing when neither that nor a home directory is known.
std::optional<std::string> AutostartEntryPath();

// Whether the entry exists; its presence alone is the state.
bool AutostartEnabled();

// The entry's text: a desktop entry whose Exec line starts `executable`, quoted as desktop
// entries require. Nothing when the path holds a byte no Exec line can carry (a control byte).
std::optional<std::string> AutostartEntryText(const std::string& executable);

// Writes the entry (creating its folder) for `executable`, or removes it; a missing entry counts
// as removed. Returns the reason when that fails; the entry is then as it was.
std::error_code SetAutostart(bool enabled, const std::string& executable);

// This process's executable, as the host's bytes; empty when unknown.
std::string OwnExecutable();

}  // namespace qv
