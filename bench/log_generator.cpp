// Writes a large "Log.log" through the server's own access log, for the statistics benchmark.
#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <string_view>

#include "server/access_log.h"
#include "support/store_registry.h"

namespace {

// A mix of browsers and robots, one with "; " in its own text as most do.
constexpr const char* kAgents[] = {
    "Mozilla/5.0 (X11; Linux x86_64; rv:115.0) Gecko/20100101 Firefox/115.0",
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/120.0.0.0 Safari/537.36",
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) "
    "Version/17.1 Safari/605.1.15",
    "Mozilla/5.0 (iPhone; CPU iPhone OS 17_1 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like "
    "Gecko) Version/17.1 Mobile/15E148 Safari/604.1",
    "Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/120.0.0.0 Mobile Safari/537.36",
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64; rv:121.0) Gecko/20100101 Firefox/121.0",
    "Mozilla/5.0 (compatible; Googlebot/2.1; +http://www.google.com/bot.html)",
    "Mozilla/5.0 (compatible; bingbot/2.0; +http://www.bing.com/bingbot.htm)",
    "curl/7.88.1",
    "Wget/1.21.3",
    "",
};
constexpr const char* kLanguages[] = {
    "de-DE,de;q=0.9,en;q=0.8", "en-US,en;q=0.5", "fr-FR", "ja", "es-ES,es;q=0.9", ""};

unsigned long long Number(const char* text, unsigned long long fallback) {
    unsigned long long value = fallback;
    const std::string_view view = text;
    std::from_chars(view.data(), view.data() + view.size(), value);
    return value;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fputs("usage: log_generator DIRECTORY MEGABYTES [LOCALE] [DAYS]\n", stderr);
        return 2;
    }
    const std::string directory = argv[1];
    const unsigned long long bytes = Number(argv[2], 1) * 1024 * 1024;
    const std::string locale = argc > 3 ? argv[3] : "";
    const unsigned long long days = argc > 4 ? Number(argv[4], 30) : 30;

    // The log's own clock advances per line so the lines span the chosen days up to now.
    const auto end = std::chrono::system_clock::now();
    std::chrono::system_clock::time_point now = end - std::chrono::hours(24 * days);
    const auto line_guess = 190ULL;
    const auto step =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::hours(24 * days)) /
        std::max(1ULL, bytes / line_guess);

    qv::StoreRegistry stores;
    qv::AccessLog log(stores, qv::LogClock{[&now] { return now; }, locale, ""});
    std::mt19937 random(14);
    std::uniform_int_distribution<int> address(1, 5000);
    // A visitor reads a few pages of the site, not all of them: each address keeps to 24.
    std::uniform_int_distribution<int> page_of_visitor(0, 23);
    // A visitor keeps its browser and its language, but one request in ten comes from another.
    std::uniform_int_distribution<std::size_t> agent(0, std::size(kAgents) - 1);
    std::uniform_int_distribution<std::size_t> language(0, std::size(kLanguages) - 1);
    std::uniform_int_distribution<int> tenth(0, 9);
    const std::string path = directory + "/Log.log";
    for (unsigned long long lines = 0;; ++lines) {
        // The file's own size decides the end, checked once per batch of lines.
        if (lines % 4096 == 0) {
            if (!log.Flush()) return 1;
            struct stat status {};
            if (stat(path.c_str(), &status) == 0 &&
                static_cast<unsigned long long>(status.st_size) >= bytes) {
                break;
            }
        }
        const int a = address(random);
        const std::string remote = "10." + std::to_string(a / 250) + "." + std::to_string(a % 250) +
                                   "." + std::to_string(a % 7 + 1);
        const int p = (a * 37 + page_of_visitor(random) * 83) % 2000;
        const std::string target =
            p % 5 == 0 ? "/search?q=" + std::to_string(p) : "/page" + std::to_string(p) + ".htm";
        const std::string request =
            "GET " + target + " HTTP/1.1\r\nUser-Agent: " +
            kAgents[tenth(random) == 0 ? agent(random)
                                       : static_cast<std::size_t>(a) % std::size(kAgents)] +
            "\r\nAccept-Language: " +
            kLanguages[tenth(random) == 0
                           ? language(random)
                           : static_cast<std::size_t>(a / 11) % std::size(kLanguages)] +
            "\r\n\r\n";
        if (!log.QueueAccessLog(directory, remote, request, target)) return 1;
        now += step;
    }
    return log.Flush() ? 0 : 1;
}
