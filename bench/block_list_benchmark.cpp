// Times the block list's reading of large files of each kind of content on a loop that ticks
// every millisecond, as the server reads them: the time until the new rules are in force, the
// loop's longest pause meanwhile (the first reading, and a second that replaces its rules), and
// the test of a connection against what was read.
//
//   block_list_benchmark [LINES] [CASE...]     (default 1000000 lines, every case)
//
// Each case runs in a child process of its own, so its peak memory is its own.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "server/block_list.h"
#include "server/net/event_loop.h"
#include "server/server_display.h"
#include "support/store_registry.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Case {
    const char* name;
    // Appends one line, without its end, to `out`.
    void (*line)(std::mt19937_64& random, std::string& out);
};

void Ipv4(std::mt19937_64& random, std::string& out) {
    const auto value = static_cast<std::uint32_t>(random());
    out += std::to_string(value >> 24) + '.' + std::to_string((value >> 16) & 0xFF) + '.' +
           std::to_string((value >> 8) & 0xFF) + '.' + std::to_string(value & 0xFF);
}

void Ipv4Range(std::mt19937_64& random, std::string& out) {
    Ipv4(random, out);
    out += "/" + std::to_string(8 + random() % 25) + "   # a note on the range\r";
}

void Ipv6Prefix(std::mt19937_64& random, std::string& out) {
    char text[64];
    std::snprintf(
        text, sizeof text, "2001:db8:%x:%x::%x/%u", static_cast<unsigned>(random() & 0xFFFF),
        static_cast<unsigned>(random() & 0xFFFF), static_cast<unsigned>(random() & 0xFFFF),
        static_cast<unsigned>(32 + random() % 97));
    out += text;
}

void Malformed(std::mt19937_64& random, std::string& out) {
    out += "not a rule " + std::to_string(random() % 1000000000);
}

void BadPrefix(std::mt19937_64& random, std::string& out) {
    Ipv4(random, out);
    out += "/-" + std::to_string(random() % 10);
}

// Any bytes but a line end, NUL and the code page's high half included, up to 60 a line.
void RandomBytes(std::mt19937_64& random, std::string& out) {
    const std::size_t length = random() % 61;
    for (std::size_t i = 0; i < length; ++i) {
        char c = static_cast<char>(random() & 0xFF);
        if (c == '\n') c = '\0';
        out += c;
    }
}

// The most lines a byte: the most the loop may parse of a file just small enough to read there.
void OneByte(std::mt19937_64&, std::string& out) { out += 'x'; }

// One of each kind in turn.
void Mixed(std::mt19937_64& random, std::string& out) {
    static constexpr void (*kKinds[])(std::mt19937_64&, std::string&) = {
        Ipv4, Ipv4Range, Ipv6Prefix, Malformed, BadPrefix, RandomBytes};
    kKinds[random() % std::size(kKinds)](random, out);
}

constexpr Case kCases[] = {
    {"ipv4", Ipv4},           {"ipv4-range", Ipv4Range}, {"ipv6-prefix", Ipv6Prefix},
    {"malformed", Malformed}, {"bad-prefix", BadPrefix}, {"random-bytes", RandomBytes},
    {"mixed", Mixed},         {"one-byte", OneByte},
};

class CountingDisplay : public qv::NoDisplay {
  public:
    void ShowNotice(const std::string&) override { ++notices; }
    std::size_t notices = 0;
};

double Milliseconds(Clock::duration duration) {
    return std::chrono::duration<double, std::milli>(duration).count();
}

struct Reading {
    // From the connection that found the file changed to its rules in force.
    Clock::duration in_force{};
    // The longest time between two ticks of the loop, less the tick itself.
    Clock::duration longest_pause{};
};

// Runs the loop with a timer ticking every millisecond; the first tick is a connection that finds
// the file changed, and the loop runs until its rules are in force, for at most a minute.
Reading ReadOnTickingLoop(qv::EventLoop& loop, qv::BlockList& blocks, CountingDisplay& display) {
    constexpr auto kTick = std::chrono::milliseconds(1);
    Reading reading;
    Clock::time_point asked;
    Clock::time_point last_tick;
    bool done = false;
    qv::LoopTimer ticks(loop, [&] {
        const Clock::time_point now = Clock::now();
        if (asked == Clock::time_point{}) {
            asked = now;
            blocks.LookForChanges();
            static_cast<void>(blocks.IsBlocked("198.51.100.1", loop.Now(), display));
        } else {
            reading.longest_pause = std::max(reading.longest_pause, now - last_tick - kTick);
        }
        if (!blocks.Reading() && !done) {
            done = true;
            reading.in_force = Clock::now() - asked;
        }
        // From the tick's start, so a file read within the tick counts as a pause.
        last_tick = now;
    });
    ticks.Start(1, 1);
    const Clock::time_point deadline = Clock::now() + std::chrono::minutes(1);
    // A few ticks after the rules are in force, so a pause as they are put in force is seen.
    const auto ticked_after = [&] {
        return done && Clock::now() - asked > reading.in_force + 5 * kTick;
    };
    while (!ticked_after() && Clock::now() < deadline) loop.RunOnce(true);
    ticks.Stop();
    return reading;
}

int RunCase(const Case& kind, std::size_t lines, const std::string& folder) {
    std::mt19937_64 random(42);
    std::string text;
    for (std::size_t i = 0; i < lines && text.size() < qv::kLargestBlockList - 128; ++i) {
        kind.line(random, text);
        text += '\n';
    }
    const std::string path = folder + "/blocked.ini";
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr || std::fwrite(text.data(), 1, text.size(), file) != text.size() ||
        std::fclose(file) != 0) {
        std::perror(path.c_str());
        return 1;
    }
    const std::size_t bytes = text.size();
    std::string().swap(text);

    qv::StoreRegistry stores;
    qv::EventLoop loop;
    qv::BlockList blocks(
        stores, [] { return std::vector<std::string>{"192.0.2.1"}; }, &loop);
    blocks.SetPath(path);
    CountingDisplay display;
    const Reading first = ReadOnTickingLoop(loop, blocks, display);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const long first_peak = usage.ru_maxrss;
    const std::size_t rules = blocks.Rules(loop.Now(), display).size();
    // A changed file is read again, its rules replacing the first reading's.
    std::FILE* again = std::fopen(path.c_str(), "ab");
    if (again == nullptr || std::fputs("# changed\n", again) < 0 || std::fclose(again) != 0) {
        std::perror(path.c_str());
        return 1;
    }
    const Reading second = ReadOnTickingLoop(loop, blocks, display);

    constexpr int kConnections = 100000;
    int blocked = 0;
    const Clock::time_point tests = Clock::now();
    for (int i = 0; i < kConnections; ++i) {
        std::string peer;
        Ipv4(random, peer);
        blocked += blocks.IsBlocked(peer, loop.Now(), display) ? 1 : 0;
    }
    const Clock::duration testing = Clock::now() - tests;

    getrusage(RUSAGE_SELF, &usage);
    std::printf(
        "%-13s %5.1f MiB %8zu rules %7.1f ms read %6.1f ms longest pause (re-read %6.1f ms, "
        "%6.1f ms pause) %5.3f us/connection %2zu notices %4ld MiB peak (%ld with re-read)"
        " %d/%d blocked\n",
        kind.name, static_cast<double>(bytes) / (1 << 20), rules, Milliseconds(first.in_force),
        Milliseconds(first.longest_pause), Milliseconds(second.in_force),
        Milliseconds(second.longest_pause), Milliseconds(testing) * 1000 / kConnections,
        display.notices, first_peak / 1024, usage.ru_maxrss / 1024, blocked, kConnections);
    if (!loop.Close()) return 1;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t lines = 1000000;
    int first_case = 1;
    if (argc > 1 &&
        std::string_view(argv[1]).find_first_not_of("0123456789") == std::string_view::npos) {
        lines = std::strtoull(argv[1], nullptr, 10);
        first_case = 2;
    }
    std::vector<const Case*> chosen;
    for (int i = first_case; i < argc; ++i) {
        for (const Case& kind : kCases) {
            if (std::string_view(argv[i]) == kind.name) chosen.push_back(&kind);
        }
        if (chosen.size() != static_cast<std::size_t>(i - first_case) + 1) {
            std::fprintf(stderr, "block_list_benchmark: no case %s\n", argv[i]);
            return 2;
        }
    }
    if (chosen.empty()) {
        for (const Case& kind : kCases) chosen.push_back(&kind);
    }
    char folder[] = "/tmp/qv-block-bench-XXXXXX";
    if (mkdtemp(folder) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    std::printf("%zu lines a file (at most %zu MiB)\n", lines, qv::kLargestBlockList >> 20);
    int status = 0;
    for (const Case* kind : chosen) {
        std::fflush(stdout);
        const pid_t child = fork();
        if (child == 0) {
            const int result = RunCase(*kind, lines, folder);
            std::fflush(stdout);
            _exit(result);
        }
        int child_status = 0;
        if (child < 0 || waitpid(child, &child_status, 0) != child || child_status != 0) status = 1;
    }
    const std::string path = std::string(folder) + "/blocked.ini";
    unlink(path.c_str());
    rmdir(folder);
    return status;
}
