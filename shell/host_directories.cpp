// The program's directories on POSIX and the filesystem library.
#include "shell/host_directories.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "support/store_file.h"

namespace qv {

bool IsDirectory(const std::string& path) {
    struct stat st {};
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string ExecutableDirectory() {
    std::error_code error;
    const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return {};
    return executable.parent_path().string();
}

std::string UserDataDirectory() {
    const char* data_home = std::getenv("XDG_DATA_HOME");
    if (data_home != nullptr && data_home[0] == '/') return std::string(data_home) + "/quorvane";
    std::string home;
    if (const char* env_home = std::getenv("HOME"); env_home != nullptr && env_home[0] == '/') {
        home = env_home;
    } else if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir) {
        home = entry->pw_dir;
    }
    return home + "/.local/share/quorvane";
}

std::string ResolveApplicationDirectory(const std::string& executable_directory,
                                        bool executable_directory_writable,
                                        const std::string& user_directory) {
    if (executable_directory_writable) return executable_directory;
    namespace fs = std::filesystem;
    std::error_code error;
    fs::create_directories(user_directory, error);
    if (fs::exists(fs::path(user_directory) / std::string(kSettingsFileName), error)) {
        return user_directory;
    }
    const fs::path site = fs::path(executable_directory) / ".." / "share" / "quorvane" / "www";
    for (fs::directory_iterator it(site, error), end; !error && it != end; it.increment(error)) {
        std::error_code file_error;
        if (!it->is_regular_file(file_error)) continue;
        fs::copy_file(it->path(), fs::path(user_directory) / it->path().filename(),
                      fs::copy_options::skip_existing, file_error);
    }
    return user_directory;
}

std::string ApplicationDirectory() {
    const std::string executable_directory = ExecutableDirectory();
    // An installed program shares its bin/ folder with other programs: serving that folder to
    // the network by default, and writing the log into it, would expose them. It keeps its
    // stores in the per-user data directory instead, whether or not bin/ is writable.
    std::error_code error;
    const bool installed = std::filesystem::is_directory(
        std::filesystem::path(executable_directory) / ".." / "share" / "quorvane" / "www", error);
    const bool usable = !executable_directory.empty() && !installed &&
                        access(executable_directory.c_str(), W_OK) == 0;
    return ResolveApplicationDirectory(executable_directory, usable, UserDataDirectory());
}

}  // namespace qv
