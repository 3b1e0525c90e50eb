// Fuzzes the settings file: loading any "Quorvane.ini", and saving and reloading what was loaded.
//
// Input: the settings file's content, written into an application directory made once per run.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "server/server_display.h"
#include "server/server_options.h"
#include "shell/settings_file.h"
#include "support/files.h"
#include "support/store_file.h"

namespace {

// A temporary application directory, removed with the settings file when the run ends.
class ApplicationDirectory {
  public:
    ApplicationDirectory() {
        char pattern[] = "/tmp/qv-fuzz-settings-XXXXXX";
        QV_FUZZ_CHECK(mkdtemp(pattern) != nullptr);
        path_ = pattern;
        settings_ = path_ + "/" + std::string(qv::kSettingsFileName);
    }
    ~ApplicationDirectory() {
        unlink(qv::TemporaryPathFor(settings_).c_str());
        unlink(settings_.c_str());
        rmdir(path_.c_str());
    }

    const std::string& path() const { return path_; }

    void WriteSettings(std::string_view content) const {
        const int fd = open(settings_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        QV_FUZZ_CHECK(fd >= 0);
        while (!content.empty()) {
            const ssize_t written = write(fd, content.data(), content.size());
            QV_FUZZ_CHECK(written > 0);
            content.remove_prefix(static_cast<std::size_t>(written));
        }
        QV_FUZZ_CHECK(close(fd) == 0);
    }

  private:
    std::string path_;
    std::string settings_;
};

class CountingEffects : public qv::SettingsEffects {
  public:
    void HideWindow() override { ++hides; }
    void ActivateServer() override { ++activations; }
    void SetServerRoot(const std::string& directory) override {
        ++roots;
        root = directory;
    }
    int hides = 0;
    int activations = 0;
    int roots = 0;
    std::string root;
};

struct Load {
    qv::ServerOptions options;
    CountingEffects effects;
};

Load LoadFrom(qv::StoreRegistry& stores, const std::string& application_directory, int flags) {
    Load load;
    qv::ServerOptions& o = load.options;
    o.Logging = o.Guestbook = o.Counter = o.Minimized = o.TempOffline = o.ActivateOnStart = flags;
    qv::LoadSettings(stores, application_directory, o, load.effects);
    // The server root is set once, last, to the directory in the options.
    QV_FUZZ_CHECK(load.effects.roots == 1 && load.effects.root == o.ServerDirectory);
    return load;
}

bool PassesDirectoryTest(std::string_view directory) {
    const std::optional<std::string> as_directory = qv::WithTrailingBackslash(directory);
    return as_directory && qv::FileExists(*as_directory);
}

int (*const kFlags[])(const qv::ServerOptions&) = {
    [](const qv::ServerOptions& o) { return o.Logging; },
    [](const qv::ServerOptions& o) { return o.Guestbook; },
    [](const qv::ServerOptions& o) { return o.Counter; },
    [](const qv::ServerOptions& o) { return o.Minimized; },
    [](const qv::ServerOptions& o) { return o.TempOffline; },
    [](const qv::ServerOptions& o) { return o.ActivateOnStart; },
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    static const ApplicationDirectory app;
    app.WriteSettings(std::string_view(reinterpret_cast<const char*>(bytes), size));
    qv::StoreRegistry stores;

    // From all off, every flag ends 0 or 1; from all greyed (2), the same flags are switched on
    // and the others are left as they were.
    const Load from_off = LoadFrom(stores, app.path(), 0);
    const Load from_grey = LoadFrom(stores, app.path(), 2);
    for (const auto flag : kFlags) {
        const int off = flag(from_off.options);
        const int grey = flag(from_grey.options);
        QV_FUZZ_CHECK(off == 0 || off == 1);
        QV_FUZZ_CHECK(grey == (off == 1 ? 1 : 2));
    }
    const qv::ServerOptions& loaded = from_off.options;
    QV_FUZZ_CHECK(loaded.ServerDirectory == from_grey.options.ServerDirectory);
    QV_FUZZ_CHECK((from_off.effects.hides > 0) == (loaded.Minimized == 1));
    QV_FUZZ_CHECK((from_off.effects.activations > 0) == (loaded.ActivateOnStart == 1));
    // Without a "ServerRoot" line the server directory is left as it was (empty); with one it is
    // the directory named there when that passes the file test, else the application directory.
    QV_FUZZ_CHECK(loaded.ServerDirectory.empty() || loaded.ServerDirectory == app.path() ||
                  PassesDirectoryTest(loaded.ServerDirectory));

    // What was loaded is saved and loads back the same.
    const std::string text = qv::SettingsText(loaded);
    qv::NoDisplay display;
    QV_FUZZ_CHECK(qv::SaveSettings(stores, app.path(), loaded, display));
    const Load reloaded = LoadFrom(stores, app.path(), 0);
    if (PassesDirectoryTest(loaded.ServerDirectory)) {
        QV_FUZZ_CHECK(qv::SettingsText(reloaded.options) == text);
    }
    return 0;
}
