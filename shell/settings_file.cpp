// Reading and writing the settings file "Quorvane.ini".
#include "shell/settings_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <system_error>

#include "support/cp1252.h"
#include "support/files.h"
#include "support/store_file.h"

namespace qv {
namespace {

constexpr std::string_view kServerRootKey = "ServerRoot";

std::optional<std::string> SettingsPath(const std::string& application_directory) {
    const std::optional<std::string> directory = WithTrailingBackslash(application_directory);
    if (!directory) return std::nullopt;
    return *directory + std::string(kSettingsFileName);
}

void ApplyDefaults(const std::string& application_directory, ServerOptions& options) {
    options.ServerDirectory = application_directory;
    options.Logging = 1;
    options.Guestbook = 1;
    options.Counter = 1;
    options.Minimized = 0;
    options.ActivateOnStart = 0;
}

// `ReadWholeFile` gives the same empty text for an empty file and for one it could not read;
// only an empty file may be applied as such.
bool IsReadableEmptyFile(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st {};
    const bool empty = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0 &&
                       flock(fd, LOCK_SH | LOCK_NB) == 0;
    close(fd);
    return empty;
}

void ApplyLine(std::string_view line, const std::string& application_directory,
               ServerOptions& options, SettingsEffects& effects) {
    if (line.starts_with(kServerRootKey)) {
        const std::string_view value =
            line.substr(std::min(line.size(), kServerRootKey.size() + 1));
        const std::optional<std::string> as_directory = WithTrailingBackslash(value);
        options.ServerDirectory =
            as_directory && FileExists(*as_directory) ? std::string(value) : application_directory;
        return;
    }
    struct Flag {
        std::string_view key;
        int ServerOptions::*option;
    };
    static constexpr Flag kFlags[] = {
        {"Logging", &ServerOptions::Logging},
        {"Guestbook", &ServerOptions::Guestbook},
        {"Counter", &ServerOptions::Counter},
        {"Minimized", &ServerOptions::Minimized},
        {"TempOffline", &ServerOptions::TempOffline},
        {"ActivateOnStart", &ServerOptions::ActivateOnStart},
    };
    for (const Flag& flag : kFlags) {
        if (!line.starts_with(flag.key)) continue;
        // Only the character after the key and one more is looked at, whatever stands between.
        const std::size_t at = flag.key.size() + 1;
        if (line.size() > at && line[at] == '1') {
            options.*flag.option = 1;
            if (flag.option == &ServerOptions::Minimized) effects.HideWindow();
            if (flag.option == &ServerOptions::ActivateOnStart) effects.ActivateServer();
        }
        return;
    }
}

}  // namespace

void LoadSettings(const std::string& application_directory, ServerOptions& options,
                  SettingsEffects& effects) {
    const std::optional<std::string> path = SettingsPath(application_directory);
    if (!path || !FileExists(*path)) {
        ApplyDefaults(application_directory, options);
    } else {
        const std::string text = ReadWholeFile(*path);
        if (text.empty() && !IsReadableEmptyFile(*path)) {
            ApplyDefaults(application_directory, options);
        } else {
            // CR LF, CR alone and LF alone each end a line.
            std::size_t start = 0;
            while (start < text.size()) {
                std::size_t end = text.find_first_of("\r\n", start);
                if (end == std::string::npos) end = text.size();
                ApplyLine(std::string_view(text).substr(start, end - start), application_directory,
                          options, effects);
                if (end + 1 < text.size() && text[end] == '\r' && text[end + 1] == '\n') ++end;
                start = end + 1;
            }
        }
    }
    effects.SetServerRoot(options.ServerDirectory);
}

std::string SettingsText(const ServerOptions& options) {
    std::string text = "[Quorvane Options]\r\n";
    text += "ServerRoot=" + options.ServerDirectory + "\r\n";
    text += "Logging=" + std::to_string(options.Logging) + "\r\n";
    text += "Guestbook=" + std::to_string(options.Guestbook) + "\r\n";
    text += "Counter=" + std::to_string(options.Counter) + "\r\n";
    text += "Minimized=" + std::to_string(options.Minimized) + "\r\n";
    text += "TempOffline=" + std::to_string(options.TempOffline) + "\r\n";
    text += "ActivateOnStart=" + std::to_string(options.ActivateOnStart) + "\r\n";
    text += "\r\n";
    return text;
}

bool SaveSettings(const std::string& application_directory, const ServerOptions& options,
                  ServerDisplay& display) {
    const std::optional<std::string> path = SettingsPath(application_directory);
    errno = 0;
    if (path && ReplaceFileAtomically(*path, SettingsText(options))) return true;
    const int error = errno;
    // The display takes Windows-1252; the path itself stays the host's bytes everywhere else.
    const std::string shown = path ? *path : std::string(kSettingsFileName);
    const std::string reason =
        error != 0 ? Utf8ToCp1252(std::generic_category().message(error)) : std::string();
    display.ShowMessage("The settings could not be saved to " + Utf8ToCp1252(shown) + ".", reason);
    return false;
}

}  // namespace qv
