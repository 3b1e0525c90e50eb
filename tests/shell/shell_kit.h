// Helpers of the widget tests: running Qt's loop until a condition holds, recording message boxes
// and links, and a main window on a free loopback port.
#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/frm_main.h"
#include "shell/message_box.h"
#include "shell/open_document.h"
#include "shell/platform.h"
#include "tests/kit/temp_dir.h"

namespace qv::test {

// The machine's address as the window's server sees it in these tests.
inline constexpr std::string_view kWindowTestAddress = "192.0.2.50";

using namespace std::chrono_literals;

// Processes Qt's events (and so the server's loop) until `done` holds or `timeout` passes;
// returns `done()`.
bool RunEventsUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s);

// Processes the events that are pending now, and those they post at once.
void RunPendingEvents();

// Runs `client` on a thread of its own while Qt's loop serves it; returns its result.
template <class Client>
auto WithClient(Client client) -> decltype(client()) {
    auto result = std::async(std::launch::async, std::move(client));
    RunEventsUntil([&] { return result.wait_for(0s) == std::future_status::ready; }, 30s);
    return result.get();
}

// Records the message boxes shown while it exists, instead of showing them.
class MessageRecorder {
  public:
    MessageRecorder();
    ~MessageRecorder();
    MessageRecorder(const MessageRecorder&) = delete;
    MessageRecorder& operator=(const MessageRecorder&) = delete;

    std::vector<MessageRequest> messages;

  private:
    MessageInterceptor previous_;
};

// Records the links opened while it exists, instead of opening them.
class LinkRecorder {
  public:
    LinkRecorder();
    ~LinkRecorder();
    LinkRecorder(const LinkRecorder&) = delete;
    LinkRecorder& operator=(const LinkRecorder&) = delete;

    std::vector<std::string> links;

  private:
    LinkInterceptor previous_;
};

// A main window whose stores live in a temporary application directory, whose server listens on
// a free loopback port and whose message boxes are recorded.
class WindowFixture {
  public:
    explicit WindowFixture(bool tray_available = true);
    ~WindowFixture();

    // Creates the window (a fresh one each time) with the fixture's seams.
    frmMain& Create();
    // Creates and loads the window; fails the test when the load ends the program.
    frmMain& Load();
    frmMain& window() { return *window_; }
    // Destroys the window, releasing its lock; unloads it first when asked.
    void Destroy(bool unload = true);

    MainWindowSeams Seams() const;
    std::string SettingsPath() const { return app / "Quorvane.ini"; }

    TempDir app;
    TempDir locks;
    MessageRecorder recorder;
    // What the desktop is said to have: a notification area (asked again while the window runs)
    // and its kind (asked when the icon is added).
    bool tray_available;
    TrayHost tray_host = TrayHost::kEmbedding;
    // Whether the desktop lets the program minimize its window; empty: as the platform says.
    std::function<bool()> can_minimize;
    std::optional<int> listen_port = 0;
    // The free port stands in for port 80 unless this is set; then it counts as the port it is,
    // with the program's answers off port 80 (headers, `$ip` with the port).
    bool off_port_80 = false;
    std::function<bool()> pkexec_available = [] { return false; };
    // Nothing runs for real in the tests.
    std::function<int(const std::vector<std::string>&)> run_command = [](const auto&) {
        return 127;
    };
    // Holds a stand-in `setcap`, where "Allow port" finds it unless a test names other folders.
    TempDir tools;
    std::vector<std::string> setcap_directories = {tools.path()};
    NamedInterfaceLister share_interfaces = [](std::vector<NamedInterface>& entries) {
        entries.clear();
        return true;
    };

  private:
    TrayHostProbe previous_probe_;
    std::unique_ptr<frmMain> window_;
};

}  // namespace qv::test
