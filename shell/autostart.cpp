// The XDG autostart entry, written and removed as the owner asks.
#include "shell/autostart.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "support/store_file.h"
#include "support/store_registry.h"

namespace qv {
namespace {

// Keeps the owner's choice as a desktop entry in the autostart folder. The path is worked out
// afresh on each call, from XDG_CONFIG_HOME, then HOME, then the user database, so reading and
// writing agree while the environment stays the same. Enabling builds the text before it touches
// the disk, so a path that cannot be quoted leaves no folder behind.
std::optional<std::string> ConfigHome() {
    const char* config_home = std::getenv("XDG_CONFIG_HOME");
    if (config_home != nullptr && config_home[0] == '/') return std::string(config_home);
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
        return std::string(home) + "/.config";
    }
    if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr) {
        return std::string(entry->pw_dir) + "/.config";
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> AutostartEntryPath() {
    const std::optional<std::string> config = ConfigHome();
    if (!config) return std::nullopt;
    return *config + "/autostart/quorvane.desktop";
}

bool AutostartEnabled() {
    const std::optional<std::string> path = AutostartEntryPath();
    std::error_code error;
    // symlink_status does not follow a link, so an entry that is a dangling link still counts as
    // present.
    return path && std::filesystem::exists(std::filesystem::symlink_status(*path, error));
}

std::optional<std::string> AutostartEntryText(const std::string& executable) {
    // An Exec argument in double quotes escapes " ` $ and \ with a backslash, and a literal % is
    // doubled; the string value then escapes each backslash once more.
    std::string quoted = "\"";
    for (const char c : executable) {
        // Without the cast, bytes from 0x80 up would be negative where char is signed and be
        // refused as control bytes.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return std::nullopt;
        if (c == '"' || c == '`' || c == '$') {
            // A $ is written as \\$: reading the string value leaves \$, and unquoting the
            // argument leaves $.
            quoted += "\\\\";
            quoted += c;
        } else if (c == '\\') {
            // One backslash becomes four, doubled once for the quotes and once for the string
            // value.
            quoted += "\\\\\\\\";
        } else if (c == '%') {
            quoted += "%%";
        } else {
            quoted += c;
        }
    }
    quoted += '"';
    return "[Desktop Entry]\nType=Application\nName=Quorvane\nComment=Serve a folder on the LAN\n"
           "Exec=" +
           quoted + "\nIcon=quorvane\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
}

std::error_code SetAutostart(bool enabled, const std::string& executable) {
    const std::optional<std::string> path = AutostartEntryPath();
    if (!path) return std::make_error_code(std::errc::no_such_file_or_directory);
    std::error_code error;
    if (!enabled) {
        // Removing a missing file sets no error, so disabling twice succeeds.
        std::filesystem::remove(*path, error);
        return error;
    }
    const std::optional<std::string> text = AutostartEntryText(executable);
    if (executable.empty() || !text) return std::make_error_code(std::errc::invalid_argument);
    std::filesystem::create_directories(std::filesystem::path(*path).parent_path(), error);
    if (error) return error;
    StoreRegistry unused;
    return ReplaceFileAtomically(unused, *path, *text);
}

std::string OwnExecutable() {
    std::error_code error;
    const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
    // The empty string makes SetAutostart refuse to enable with invalid_argument.
    return error ? std::string() : executable.string();
}

}  // namespace qv
