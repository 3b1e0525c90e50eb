// The headless runner: the server core on the event loop until SIGINT or SIGTERM.
#include <arpa/inet.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "host/memory_tuning.h"
#include "server/net/event_loop.h"
#include "server/server.h"
#include "support/cp1252.h"

namespace {

constexpr std::string_view kUsage =
    "usage: qv-serve --port N --root DIR --appdir DIR [--logging] [--guestbook] [--counter] "
    "[--closed] [--headers] [--listing] [--zip] [--moderate] [--guestbook-interval N] "
    "[--block-file PATH] [--address A] [--ip-with-port] [--upload-dir DIR] [--upload-max-mb N] "
    "[--upload-reserve-mb N]\n";

// Prints the connection list on standard output, the lines of a busy stretch together but none
// later than kListDelayMs, and message boxes on standard error at once.
class StdioDisplay : public qv::ServerDisplay {
  public:
    void SetServerLabel(const std::string&, int) override {}
    void SetStartCaption(const std::string&) override {}
    void ShowStartButton(bool) override {}
    void SetTrayState(const std::string&, qv::TrayImage) override {}
    void AddListLine(const std::string& line) override {
        pending_ += "list: ";
        pending_ += qv::Cp1252ToUtf8(line);
        pending_ += '\n';
    }
    void ShowMessage(const std::string& text, const std::string& detail) override {
        std::fprintf(stderr, "message: %s\n", qv::Cp1252ToUtf8(text).c_str());
        if (!detail.empty()) std::fprintf(stderr, "detail: %s\n", qv::Cp1252ToUtf8(detail).c_str());
        std::fflush(stderr);
    }
    // The window's status line has no box to answer; here it is a message line all the same.
    void ShowNotice(const std::string& text) override { ShowMessage(text, std::string()); }
    bool HasPending() const { return !pending_.empty(); }
    bool PendingIsLarge() const { return pending_.size() >= kListBatchBytes; }
    // Writes the whole batch with one call and flushes stdio, so a reader on a pipe sees it now.
    // With nothing pending it does no output, which lets a late timer call it freely.
    void Flush() {
        if (pending_.empty()) return;
        std::fwrite(pending_.data(), 1, pending_.size(), stdout);
        std::fflush(stdout);
        pending_.clear();
    }

  private:
    // A threshold, not a cap: AddListLine never writes, so the buffer can grow past 65536 bytes
    // until the hook next runs. The size is counted after conversion to UTF-8.
    static constexpr std::size_t kListBatchBytes = std::size_t{64} * 1024;
    std::string pending_;
};

constexpr unsigned long long kListDelayMs = 10;

struct Arguments {
    int port = -1;
    std::string root;
    std::string appdir;
    std::string block_file;
    bool ip_with_port = false;
    qv::ServerOptions options;
};

// Decimal digits only, at most `digits` of them and at most `largest`: no sign, blank or unit.
bool ParseDecimal(std::string_view text, int largest, int& number, std::size_t digits = 5) {
    if (text.empty() || text.size() > digits) return false;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    if (value > largest) return false;
    number = value;
    return true;
}

bool ParsePort(std::string_view text, int& port) { return ParseDecimal(text, 65535, port); }

// Seconds up to a day: decimal digits only, so "-1" and "60s" are refused.
bool ParseInterval(std::string_view text, int& seconds) {
    constexpr int kDay = 86400;
    return ParseDecimal(text, kDay, seconds);
}

bool ParseArguments(int argc, char** argv, Arguments& args) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const bool has_value = i + 1 < argc;
        if (arg == "--port" && has_value) {
            if (!ParsePort(argv[++i], args.port)) return false;
        } else if (arg == "--root" && has_value) {
            args.root = argv[++i];
        } else if (arg == "--appdir" && has_value) {
            args.appdir = argv[++i];
        } else if (arg == "--address" && has_value) {
            // The address `$ip` shows while an interface holds it: dotted IPv4, nothing else.
            const std::string address = argv[++i];
            in_addr parsed{};
            if (inet_pton(AF_INET, address.c_str(), &parsed) != 1) return false;
            args.options.Address = address;
        } else if (arg == "--logging") {
            args.options.Logging = 1;
        } else if (arg == "--guestbook") {
            args.options.Guestbook = 1;
        } else if (arg == "--counter") {
            args.options.Counter = 1;
        } else if (arg == "--closed") {
            args.options.TempOffline = 1;
        } else if (arg == "--headers") {
            args.options.Headers = 1;
        } else if (arg == "--listing") {
            args.options.Listing = 1;
        } else if (arg == "--zip") {
            args.options.Zip = 1;
        } else if (arg == "--moderate") {
            args.options.Moderate = 1;
        } else if (arg == "--guestbook-interval" && has_value) {
            if (!ParseInterval(argv[++i], args.options.EntryInterval)) return false;
        } else if (arg == "--block-file" && has_value) {
            args.block_file = argv[++i];
        } else if (arg == "--upload-dir" && has_value) {
            // Uploads into DIR, in answers with headers only.
            args.options.Upload = 1;
            args.options.UploadFolder = argv[++i];
        } else if (arg == "--upload-max-mb" && has_value) {
            if (!ParseDecimal(argv[++i], qv::kLargestUploadMb, args.options.UploadMaxMb, 7) ||
                args.options.UploadMaxMb < 1) {
                return false;
            }
        } else if (arg == "--upload-reserve-mb" && has_value) {
            if (!ParseDecimal(argv[++i], qv::kLargestUploadMb, args.options.UploadReserveMb, 7)) {
                return false;
            }
        } else if (arg == "--ip-with-port") {
            // `$ip` as the desktop program fills it off port 80.
            args.ip_with_port = true;
        } else {
            return false;
        }
    }
    return args.port >= 0 && !args.root.empty() && !args.appdir.empty();
}

}  // namespace

int main(int argc, char** argv) {
    // A client that goes away while a file is streamed to it must not end the process.
    std::signal(SIGPIPE, SIG_IGN);
    Arguments args;
    if (!ParseArguments(argc, argv, args)) {
        std::fputs(kUsage.data(), stderr);
        return 2;
    }
    args.options.ServerDirectory = args.root;
    qv::TuneAllocatorForPages();

    qv::EventLoop loop;
    StdioDisplay display;
    qv::ServerSeams seams;
    seams.listen_port = args.port;
    seams.block_file = args.block_file;
    seams.ip_with_port = args.ip_with_port;
    int status = 0;
    {
        qv::HttpServer server(loop, args.options, display, args.appdir, args.root, seams);
        bool flush_due = false;
        qv::LoopTimer flush_timer(loop, [&display, &flush_due] {
            flush_due = false;
            display.Flush();
        });
        const qv::BeforeWaitHook flush(loop, [&display, &flush_due, &flush_timer] {
            if (display.PendingIsLarge()) {
                display.Flush();
            } else if (display.HasPending() && !flush_due) {
                flush_due = true;
                flush_timer.Start(kListDelayMs);
            }
        });
        if (!server.StartServer()) {
            display.Flush();
            status = 1;
        } else {
            auto stop = [&server, &loop] {
                server.StopServer();
                loop.Stop();
            };
            // Watched before the port is told: whoever waits for that line may signal at once.
            const qv::SignalWatcher on_interrupt(loop, SIGINT, stop);
            const qv::SignalWatcher on_terminate(loop, SIGTERM, stop);
            std::printf("listening on %d\n", server.state().ServerPort);
            std::fflush(stdout);
            loop.Run();
            display.Flush();
        }
    }
    loop.Close();
    return status;
}
