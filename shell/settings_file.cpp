// Reading and writing the settings file "Quorvane.ini".
#include "shell/settings_file.h"

#include <arpa/inet.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "support/cp1252.h"
#include "support/files.h"
#include "support/store_file.h"
#include "support/unique_fd.h"

namespace qv {
namespace {

constexpr std::string_view kServerRootKey = "ServerRoot";
constexpr std::string_view kEntryIntervalKey = "EntryInterval";
// A day; a longer interval is no longer a defence against a flood but a closed guestbook.
constexpr int kLongestEntryInterval = 86400;

// The seconds after "=", or 0 (off) for anything but up to five digits within the bound.
int EntryIntervalOf(std::string_view rest) {
    if (!rest.starts_with('=')) return 0;
    rest.remove_prefix(1);
    int seconds = 0;
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), seconds);
    if (error != std::errc() || end != rest.data() + rest.size() || seconds < 0 ||
        seconds > kLongestEntryInterval) {
        return 0;
    }
    return seconds;
}
constexpr std::string_view kUploadFolderKey = "UploadFolder=";
constexpr std::string_view kUploadMaxMbKey = "UploadMaxMb=";
constexpr std::string_view kUploadReserveMbKey = "UploadReserveMb=";
// The options' own defaults, which the file leaves unwritten.
const int kDefaultUploadMaxMb = ServerOptions().UploadMaxMb;
const int kDefaultUploadReserveMb = ServerOptions().UploadReserveMb;

// Up to seven digits within `lowest` and the bound; `fallback` for anything else.
int MegabytesOf(std::string_view text, int lowest, int fallback) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || text.size() > 7 || error != std::errc() ||
        end != text.data() + text.size() || value < lowest || value > kLargestUploadMb) {
        return fallback;
    }
    return value;
}
constexpr std::string_view kPortKey = "Port=";
constexpr std::string_view kAddressKey = "Address=";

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
    options.Port = 80;
    options.Address.clear();
}

// Of a longer line only this much is kept: far more than any key and its value position, and
// than the longest path the system can name, so a cut line's server directory names nothing.
constexpr std::size_t kLongestKeptLine = std::size_t{64} * 1024;

// Calls `apply` with each line of the regular file at `fd` (CR LF, CR alone and LF alone each end
// a line) and whether the line was cut to `kLongestKeptLine` bytes, so that memory stays bounded
// whatever the file's size. A hole of a sparse file is taken as the zero bytes it reads as,
// without reading them. Returns false when a read fails; the lines before it have been applied.
bool ForEachLine(int fd, const std::function<void(std::string_view, bool)>& apply) {
    std::string line;
    bool cut = false;
    bool after_cr = false;
    auto keep = [&](std::size_t count, const char* bytes) {
        const std::size_t room = kLongestKeptLine - line.size();
        if (count > room) cut = true;
        if (bytes != nullptr) {
            line.append(bytes, std::min(count, room));
        } else {
            line.append(std::min(count, room), '\0');
        }
    };
    auto end_line = [&] {
        apply(line, cut);
        line.clear();
        cut = false;
    };
    struct stat st {};
    if (fstat(fd, &st) != 0) return false;
    std::vector<char> chunk(std::size_t{64} * 1024);
    off_t at = 0;
    for (;;) {
        // Where the file system cannot tell holes, the whole file is read as data.
        off_t data = lseek(fd, at, SEEK_DATA);
        if (data < 0 && errno == ENXIO) data = std::max(at, st.st_size);
        if (data > at) {
            keep(static_cast<std::size_t>(data - at), nullptr);
            after_cr = false;
            at = data;
        }
        const ssize_t got = pread(fd, chunk.data(), chunk.size(), at);
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (got == 0) break;
        at += got;
        const char* next = chunk.data();
        const char* const end = next + got;
        while (next != end) {
            if (after_cr) {
                after_cr = false;
                if (*next == '\n') {
                    ++next;
                    continue;
                }
            }
            const char* const stop =
                std::find_if(next, end, [](char c) { return c == '\r' || c == '\n'; });
            keep(static_cast<std::size_t>(stop - next), next);
            if (stop == end) break;
            after_cr = *stop == '\r';
            end_line();
            next = stop + 1;
        }
    }
    if (!line.empty() || cut) end_line();
    return true;
}

// Sets `activate` for an "ActivateOnStart" line that switches the option on.
void ApplyLine(std::string_view line, bool cut, const std::string& application_directory,
               ServerOptions& options, SettingsEffects& effects, bool& activate) {
    if (line.starts_with(kPortKey)) {
        options.Port = ParseSettingsPort(line.substr(kPortKey.size())).value_or(80);
        return;
    }
    if (line.starts_with(kAddressKey)) {
        options.Address = ParseSettingsAddress(line.substr(kAddressKey.size())).value_or("");
        return;
    }
    // Before the flags, whose "Upload" every one of these lines begins with.
    if (line.starts_with(kUploadFolderKey)) {
        options.UploadFolder =
            cut ? std::string() : std::string(line.substr(kUploadFolderKey.size()));
        return;
    }
    if (line.starts_with(kUploadMaxMbKey)) {
        options.UploadMaxMb =
            MegabytesOf(line.substr(kUploadMaxMbKey.size()), 1, kDefaultUploadMaxMb);
        return;
    }
    if (line.starts_with(kUploadReserveMbKey)) {
        options.UploadReserveMb =
            MegabytesOf(line.substr(kUploadReserveMbKey.size()), 0, kDefaultUploadReserveMb);
        return;
    }
    if (line.starts_with(kServerRootKey)) {
        const std::string_view value =
            line.substr(std::min(line.size(), kServerRootKey.size() + 1));
        const std::optional<std::string> as_directory = WithTrailingBackslash(value);
        options.ServerDirectory = !cut && as_directory && FileExists(*as_directory)
                                      ? std::string(value)
                                      : application_directory;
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
        {"Headers", &ServerOptions::Headers},
        {"Listing", &ServerOptions::Listing},
        {"Moderate", &ServerOptions::Moderate},
        {"Upload", &ServerOptions::Upload},
        {"Zip", &ServerOptions::Zip},
    };
    if (line.starts_with(kEntryIntervalKey)) {
        options.EntryInterval = EntryIntervalOf(line.substr(kEntryIntervalKey.size()));
        return;
    }
    for (const Flag& flag : kFlags) {
        if (!line.starts_with(flag.key)) continue;
        // Only the character after the key and one more is looked at, whatever stands between.
        const std::size_t at = flag.key.size() + 1;
        if (line.size() > at && line[at] == '1') {
            options.*flag.option = 1;
            if (flag.option == &ServerOptions::Minimized) effects.HideWindow();
            if (flag.option == &ServerOptions::ActivateOnStart) activate = true;
        }
        return;
    }
}

}  // namespace

std::optional<int> ParseSettingsPort(std::string_view text) {
    // Five digits hold every port; more, or anything but digits, is no port.
    if (text.empty() || text.size() > 5) return std::nullopt;
    int value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (value < 1 || value > 65535) return std::nullopt;
    return value;
}

std::optional<std::string> ParseSettingsAddress(std::string_view text) {
    // inet_pton takes exactly four dotted decimal parts, nothing around them.
    if (text.size() >= INET_ADDRSTRLEN) return std::nullopt;
    const std::string value(text);
    in_addr address{};
    if (inet_pton(AF_INET, value.c_str(), &address) != 1) return std::nullopt;
    return value;
}

void LoadSettings(StoreRegistry& stores, const std::string& application_directory,
                  ServerOptions& options, SettingsEffects& effects) {
    const std::optional<std::string> path = SettingsPath(application_directory);
    // A missing file, one that cannot be read and one that is no regular file (never read, so a
    // link cannot bring in settings from elsewhere) all give the defaults.
    UniqueFd fd;
    const bool opened = path && OpenStore(stores, *path, fd) == StoreOpening::kOpened;
    bool activate = false;
    if (!opened) {
        ApplyDefaults(application_directory, options);
    } else {
        ForEachLine(fd.Get(), [&](std::string_view line, bool cut) {
            ApplyLine(line, cut, application_directory, options, effects, activate);
        });
    }
    effects.SetServerRoot(options.ServerDirectory);
    // Only now, so that the server starts on the port, the address and the directory of the whole
    // file, not on those of the lines before "ActivateOnStart".
    if (activate) effects.ActivateServer();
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
    // The later options are written only when on, so a file without them keeps its nine lines.
    if (IsOn(options.Headers)) text += "Headers=1\r\n";
    if (IsOn(options.Listing)) text += "Listing=1\r\n";
    // The guestbook's defences are written only when in use, so the file stays as it was without.
    if (IsOn(options.Moderate)) text += "Moderate=1\r\n";
    if (options.EntryInterval > 0) {
        text += "EntryInterval=" + std::to_string(options.EntryInterval) + "\r\n";
    }
    // So are the uploads and the archives, and the limits only when they are not the defaults.
    if (IsOn(options.Upload)) text += "Upload=1\r\n";
    if (!options.UploadFolder.empty()) {
        text += std::string(kUploadFolderKey) + options.UploadFolder + "\r\n";
    }
    if (options.UploadMaxMb != kDefaultUploadMaxMb) {
        text += std::string(kUploadMaxMbKey) + std::to_string(options.UploadMaxMb) + "\r\n";
    }
    if (options.UploadReserveMb != kDefaultUploadReserveMb) {
        text += std::string(kUploadReserveMbKey) + std::to_string(options.UploadReserveMb) + "\r\n";
    }
    if (IsOn(options.Zip)) text += "Zip=1\r\n";
    // The reach settings appear only once chosen, so a default file keeps its nine lines.
    if (options.Port != 80) text += std::string(kPortKey) + std::to_string(options.Port) + "\r\n";
    if (!options.Address.empty()) text += std::string(kAddressKey) + options.Address + "\r\n";
    text += "\r\n";
    return text;
}

bool SaveSettings(StoreRegistry& stores, const std::string& application_directory,
                  const ServerOptions& options, ServerDisplay& display) {
    const std::optional<std::string> path = SettingsPath(application_directory);
    // Without a path there is no system's reason to give.
    const std::error_code error =
        path ? ReplaceFileAtomically(stores, *path, SettingsText(options)) : std::error_code();
    if (path && !error) return true;
    // The display takes Windows-1252; the path itself stays the host's bytes everywhere else.
    const std::string shown = path ? *path : std::string(kSettingsFileName);
    const std::string reason = error ? Utf8ToCp1252(error.message()) : std::string();
    display.ShowMessage("The settings could not be saved to " + Utf8ToCp1252(shown) + ".", reason);
    return false;
}

}  // namespace qv
