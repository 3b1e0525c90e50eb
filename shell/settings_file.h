// The settings file "Quorvane.ini" beside the program: the owner's choices between runs.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "server/server_display.h"
#include "server/server_options.h"
#include "support/store_registry.h"

namespace qv {

// What loading the settings does beyond setting the options.
class SettingsEffects {
  public:
    virtual ~SettingsEffects() = default;
    // "Minimized" is set: only the tray icon shows.
    virtual void HideWindow() = 0;
    // "ActivateOnStart" is set: the server starts and the Stop button shows. Comes last, once the
    // whole file has been read and the server directory set.
    virtual void ActivateServer() = 0;
    // Once the whole file has been read: the server directory becomes the one in the box.
    virtual void SetServerRoot(const std::string& directory) = 0;
};

// Reads the settings file of `application_directory` into `options` line by line (a line ends
// at CR LF, CR or LF). A missing or unreadable file applies the defaults: the application
// directory, Logging, Guestbook and Counter on, Minimized and ActivateOnStart off, TempOffline
// untouched, port 80 and no chosen address. An option line can only switch its option on; of the
// `Port` and `Address` lines the last one counts, and one that holds no valid value gives the
// default. The server starts ("ActivateOnStart") only after every line has been read and the
// server directory set. A refused file is noted in `stores`.
void LoadSettings(StoreRegistry& stores, const std::string& application_directory,
                  ServerOptions& options, SettingsEffects& effects);

// The value of a `Port=` line: a decimal port from 1 to 65535, nothing else.
std::optional<int> ParseSettingsPort(std::string_view text);
// The value of an `Address=` line: a dotted IPv4 address, nothing else.
std::optional<std::string> ParseSettingsAddress(std::string_view text);

// The nine lines that `SaveSettings` writes, then a line for each later option that is on or
// chosen (Headers, Listing, Moderate, EntryInterval, Port, Address) before the empty last line.
std::string SettingsText(const ServerOptions& options);

// Replaces the settings file atomically with the nine lines. When it cannot be written, shows a
// message naming the file and returns false. The write, or a refused file, is noted in `stores`.
bool SaveSettings(StoreRegistry& stores, const std::string& application_directory,
                  const ServerOptions& options, ServerDisplay& display);

}  // namespace qv
