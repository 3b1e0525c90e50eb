// qv-stats: the statistics of an access log on the command line.
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "stats/agent_rules.h"
#include "stats/log_follower.h"
#include "stats/stats_report.h"

namespace {

// Reads one log file, tallies its requests and prints the result as text tables or CSV. The
// command line fills the report limits and the path; the follower reads the log with the browser
// rules, and after Finish its tally and the limits become the report. The exit status is 0 for a
// printed report or the help, 1 when the log can't be read or the output can't be written, and 2
// for a wrong command line.
constexpr const char* kUsage =
    "usage: qv-stats [--csv] [--days N] [--top N] LOGFILE\n"
    "  --csv     one CSV document (table,key,requests,addresses) instead of tables\n"
    "  --days N  the N most recent days up to today in the day table (default 30)\n"
    "  --top N   the N rows with the most requests in the other tables (default 20)\n";

// Accepts a whole number from 1 up to the largest int. from_chars stops at the first character
// that doesn't fit, so "20x" fails the end check; an empty text, "+5" and an overflow give an
// error, and "0" and "-3" fall below 1.
std::optional<int> Count(std::string_view text) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < 1) return std::nullopt;
    return value;
}

int Usage() {
    std::fputs(kUsage, stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    bool csv = false;
    qv::ReportLimits limits;
    std::optional<std::string> path;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--csv") {
            csv = true;
        } else if (argument == "--days" || argument == "--top") {
            if (i + 1 >= argc) return Usage();
            // The next argument is taken whatever it is, so "--days --csv" fails in Count instead
            // of switching on CSV.
            const std::optional<int> value = Count(argv[++i]);
            if (!value) return Usage();
            if (argument == "--days") {
                limits.days = *value;
            } else {
                limits.top = static_cast<std::size_t>(*value);
            }
        } else if (argument == "--help" || argument == "-h") {
            // Help that was asked for goes to standard output with status 0, unlike the usage
            // after a mistake.
            std::fputs(kUsage, stdout);
            return 0;
        } else if ((argument.size() > 1 && argument[0] == '-') || path) {
            // An unknown option, or a second log.
            return Usage();
        } else {
            // A lone "-" also ends up here and is taken as a file name.
            path = std::string(argument);
        }
    }
    if (!path) return Usage();

    // Without the shared rules every browser counts as "Other / Other"; the other tables stand.
    std::optional<qv::AgentRules> rules = qv::AgentRules::Load();
    if (!rules) {
        std::fprintf(stderr,
                     "qv-stats: cannot read the browser rules %s; browsers are not told apart\n",
                     qv::kAgentRulesPath);
        // An empty rule set, so that the dereference below has an object.
        rules.emplace();
    }
    // A large log is read on several threads; the tables are the same as on one.
    const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1U, 8U);
    qv::LogFollower log(*path, *rules, {}, threads);
    switch (log.ReadNew()) {
        case qv::LogFollower::Status::kRead:
            break;
        case qv::LogFollower::Status::kMissing:
            std::fprintf(stderr, "qv-stats: %s: no such file\n", path->c_str());
            return 1;
        case qv::LogFollower::Status::kUnreadable:
            // The follower reports anything but a regular file as EISDIR.
            std::fprintf(stderr, "qv-stats: %s: cannot be read: %s\n", path->c_str(),
                         log.error() == EISDIR ? "not a regular file (a folder, a FIFO or a device)"
                                               : std::strerror(log.error()));
            return 1;
    }
    log.Finish();
    limits.today = qv::LocalToday();
    const qv::VisitReport report = qv::MakeReport(log.tally(), limits);
    const std::string out = csv ? qv::ReportCsv(report) : qv::ReportText(report);
    // Output is buffered, so a full disk may show only at the flush; both results are checked.
    if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size() || std::fflush(stdout) != 0) {
        std::fprintf(stderr, "qv-stats: cannot write the report\n");
        return 1;
    }
    return 0;
}
