// The host's directories the program lives in: its own, the user's data directory and the
// application directory chosen from them.
#pragma once

#include <string>

namespace qv {

// Whether `path` names a directory, after following symlinks; false for an empty path.
bool IsDirectory(const std::string& path);

// The directory of the program's own executable, as the host's bytes; empty when unknown.
std::string ExecutableDirectory();

// The per-user data directory: $XDG_DATA_HOME/quorvane when that is an absolute path, else
// ~/.local/share/quorvane ($HOME when absolute, else the user's entry in the password database).
std::string UserDataDirectory();

// Where the stores live: `executable_directory` when it is writable; otherwise `user_directory`,
// created when missing, which on its first use (no settings file yet) gets the sample site
// copied from the installed share/quorvane/www beside the executable's bin/ folder, without
// overwriting a file.
std::string ResolveApplicationDirectory(const std::string& executable_directory,
                                        bool executable_directory_writable,
                                        const std::string& user_directory);

// `ResolveApplicationDirectory` for this process; an installed program (one with
// share/quorvane/www beside its bin/ folder) always keeps its stores in the per-user directory.
std::string ApplicationDirectory();

}  // namespace qv
