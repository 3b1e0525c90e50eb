// Tests of qv-stats run on server-written logs: exact CSV, the usage and the error exits.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <string>
#include <vector>

#include "tests/kit/child_process.h"
#include "tests/kit/temp_dir.h"
#include "tests/shell/scoped_env.h"
#include "tests/stats/written_log.h"

namespace qv {
namespace {

using namespace std::chrono;

// What one run of the tool left behind. An empty status equals no number, so a run without an exit
// status fails the comparisons below.
struct ToolRun {
    std::optional<int> status;
    std::vector<std::string> out;
    std::vector<std::string> err;
};

// Runs the tool to its end and collects its output after the wait. The timeout bounds a run that
// hangs; a test that expects a quick refusal passes a shorter one.
ToolRun QvStats(const std::vector<std::string>& arguments, milliseconds timeout = 20s) {
    test::ChildProcess child(QV_STATS_PATH, arguments);
    EXPECT_TRUE(child.started());
    ToolRun run;
    run.status = child.Wait(timeout);
    run.out = child.StdoutLines();
    run.err = child.StderrLines();
    return run;
}

// Puts back only the "\n" of each line. The "\r" in the expected CSV therefore has to come from
// the tool itself, so its line ends are checked too.
std::string Joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

// Today and yesterday in the machine's time zone, as dates and as ISO text.
struct LocalDay {
    // Noon lies twelve hours from either end of the day, so a clock change of an hour cannot move
    // the request to another date.
    system_clock::time_point noon;
    std::string iso;
};
// Goes back in steps of 86400 seconds, takes the local date found there and sets its time to
// 12:00:00. Both members come from the same broken-down time, so the text names the day of the
// time point.
LocalDay DaysAgo(int days) {
    const std::time_t now = std::time(nullptr) - std::time_t{86400} * days;
    std::tm local{};
    localtime_r(&now, &local);
    local.tm_hour = 12;
    local.tm_min = 0;
    local.tm_sec = 0;
    char iso[16];
    std::strftime(iso, sizeof iso, "%Y-%m-%d", &local);
    return {system_clock::from_time_t(std::mktime(&local)), iso};
}

// The dates are relative to the current day because the tool counts its window from today. The
// request of 40 days ago is outside the default window and inside one of 100 days.
TEST(QvStats, PrintsTheExactCsvOfLogsWrittenUnderEachLocale) {
    const LocalDay yesterday = DaysAgo(1);
    const LocalDay today = DaysAgo(0);
    const LocalDay long_ago = DaysAgo(40);
    const char* firefox = "Mozilla/5.0 (X11; Linux x86_64; rv:115.0) Gecko/20100101 Firefox/115.0";
    for (const char* locale : {"C.UTF-8", "de_DE.UTF-8", "ja_JP.UTF-8"}) {
        SCOPED_TRACE(locale);
        test::TempDir dir;
        // The system's time zone, as the server logs when run; --days then counts from today.
        test::WriteServerLog(dir.path(), locale,
                             {{long_ago.noon, "10.0.0.5", "curl/8", "fr", "/"},
                              {yesterday.noon, "10.0.0.1", firefox, "de-DE", "/a.htm?x=1,2"},
                              {yesterday.noon, "10.0.0.2", firefox, "de", "/a.htm?x=1,2"},
                              {today.noon, "10.0.0.1", "curl/8", "", "/b.htm"}},
                             "");
        // The tool is given no locale argument and has to read the dates by its environment, so
        // this must name the locale the log was written under. It stays set for both runs of the
        // pass.
        const test::ScopedEnv lc_all("LC_ALL", locale);
        const ToolRun run = QvStats({"--csv", "--top", "2", dir / "Log.log"});
        EXPECT_EQ(run.status, 0);
        // The window limits only the day rows: the old request has no day here, yet its page "/"
        // and its agent are counted. Rows go by requests, and equal ones by key in byte order: "/"
        // comes before "/b.htm", "(none)" before "fr" and "Firefox" before "curl", so --top 2
        // drops "/b.htm" and "fr". "de-DE" and "de" make one row, and the page with a comma is
        // quoted.
        EXPECT_EQ(Joined(run.out),
                  "table,key,requests,addresses\r\n"
                  "day," +
                      yesterday.iso +
                      ",2,2\r\n"
                      "day," +
                      today.iso +
                      ",1,1\r\n"
                      "page,\"/a.htm?x=1,2\",2,2\r\n"
                      "page,/,1,1\r\n"
                      "language,de,2,2\r\n"
                      "language,(none),1,1\r\n"
                      "browser,Firefox / Linux,2,2\r\n"
                      "browser,curl / Other,2,2\r\n"
                      "summary,skipped,0,0\r\n"
                      "summary,undated,0,0\r\n"
                      "summary,robots,0,0\r\n");

        // Without --csv the tool prints the text report, where the old day must now appear.
        const ToolRun text = QvStats({"--days", "100", dir / "Log.log"});
        EXPECT_EQ(text.status, 0);
        EXPECT_NE(Joined(text.out).find(long_ago.iso), std::string::npos);
    }
}

// A log without lines is no error: the exit status is 0, the tables have no rows, and the header
// and the three summary rows are still printed.
TEST(QvStats, AnEmptyLogGivesEmptyTables) {
    test::TempDir dir;
    test::WriteFile(dir / "Log.log", "");
    const ToolRun run = QvStats({"--csv", dir / "Log.log"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(Joined(run.out),
              "table,key,requests,addresses\r\n"
              "summary,skipped,0,0\r\n"
              "summary,undated,0,0\r\n"
              "summary,robots,0,0\r\n");
}

// Wrong arguments exit with 2 and the usage, a log that cannot be read with 1 and the reason. Zero
// is refused as a limit, and "3x" because the whole argument has to be a number.
TEST(QvStats, WrongArgumentsGiveUsageAndTwoAndAMissingLogOne) {
    test::TempDir dir;
    test::WriteFile(dir / "Log.log", "");
    struct Row {
        const char* name;
        std::vector<std::string> arguments;
        int status;
        const char* message;
    };
    const Row rows[] = {
        {"no log", {}, 2, "usage: qv-stats"},
        {"two logs", {dir / "Log.log", dir / "Log.log"}, 2, "usage: qv-stats"},
        {"unknown option", {"--verbose", dir / "Log.log"}, 2, "usage: qv-stats"},
        {"days without a number", {"--days", dir / "Log.log"}, 2, "usage: qv-stats"},
        {"top of zero", {"--top", "0", dir / "Log.log"}, 2, "usage: qv-stats"},
        {"days not a number", {"--days", "3x", dir / "Log.log"}, 2, "usage: qv-stats"},
        {"missing log", {dir / "absent.log"}, 1, "no such file"},
        {"a directory", {dir.path()}, 1, "cannot be read: not a regular file"},
        {"a FIFO", {dir / "fifo"}, 1, "cannot be read: not a regular file"},
        {"a device", {"/dev/null"}, 1, "cannot be read: not a regular file"},
    };
    // The table above only names this path; the FIFO has to exist before the rows run, or its row
    // would get the message of a missing file.
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // None of them waits: a FIFO without a writer is not opened for reading.
        const ToolRun run = QvStats(row.arguments, 5s);
        EXPECT_EQ(run.status, row.status);
        // Messages go to standard error alone, so a caller that saves the CSV never finds one in
        // it.
        EXPECT_TRUE(run.out.empty());
        EXPECT_NE(Joined(run.err).find(row.message), std::string::npos) << Joined(run.err);
    }
}

}  // namespace
}  // namespace qv
