// Tests of the access log: header cutting, escaped fields, dates and times, and appending.
#include "server/access_log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/store_file.h"
#include "tests/kit/server_harness.h"
#include "tests/kit/temp_dir.h"

namespace qv {
namespace {

using namespace std::chrono;

// Checks the access log from the cutting of one header value up to a running server. The free
// functions that cut values and build lines are tested with fixed texts; AccessLog is then given a
// StoreRegistry and a LogClock whose time, locale and zone the test chooses, which makes the
// expected dates exact. Lines reach Log.log at once through WriteAccessLog, or through
// QueueAccessLog, which holds them until a flush, the batch limit or the log's end. The last tests
// start a ServerHarness with logging on and compare what clients receive with what the file holds.
sys_seconds At(year_month_day day, hours h, minutes m, seconds s) {
    return sys_days{day} + h + m + s;
}

// The single-digit hour shows whether a locale pads it, "05:20:13" against "5:20:13", and a day of
// 22 cannot be mistaken for a month.
const sys_seconds kDecember22 = At(2026y / December / 22, 5h, 20min, 13s);

// The closure keeps its own copy of `when`, so the clock gives the same moment at each reading,
// also after this function has returned.
LogClock FixedClock(std::string locale, system_clock::time_point when = kDecember22,
                    std::string zone = "UTC") {
    return LogClock{[when] { return when; }, std::move(locale), std::move(zone)};
}

TEST(CutHeaderValue, CutsFromPastTheColonAndBlankToTheNextCrLf) {
    struct Row {
        const char* name;
        std::string text;
        const char* upper_name;
        std::optional<std::string> expected;
    };
    // One character after the colon is skipped whatever it is, which is why "User-Agent:curl"
    // gives "url" and three blanks leave two. An absent name gives an empty string, but a name
    // that is found without a CR LF behind it gives nothing. BuildAccessLogLine depends on that
    // difference.
    const Row rows[] = {
        {"user agent", "GET / HTTP/1.0\r\nUser-Agent: Mozilla/5.0 (X11)\r\n\r\n",
         "USER-AGENT:", "Mozilla/5.0 (X11)"},
        {"accept language", "GET / HTTP/1.0\r\nAccept-Language: de-DE,de;q=0.9\r\n\r\n",
         "ACCEPT-LANGUAGE:", "de-DE,de;q=0.9"},
        {"lower-case name", "GET / HTTP/1.0\r\nuser-agent: curl/8\r\n\r\n",
         "USER-AGENT:", "curl/8"},
        {"mixed-case name", "GET / HTTP/1.0\r\naCCePT-lAnGuaGe: fr\r\n\r\n",
         "ACCEPT-LANGUAGE:", "fr"},
        {"value keeps its own case", "GET / HTTP/1.0\r\nUSER-AGENT: MiXeD Case\r\n\r\n",
         "USER-AGENT:", "MiXeD Case"},
        {"first occurrence counts", "GET / HTTP/1.0\r\nUser-Agent: one\r\nUser-Agent: two\r\n",
         "USER-AGENT:", "one"},
        {"Windows-1252 letters before it keep positions",
         "GET /\xE9t\xE9\xFF HTTP/1.0\r\nUser-Agent: x\r\n", "USER-AGENT:", "x"},
        {"absent header is empty", "GET / HTTP/1.0\r\nHost: a\r\n\r\n", "USER-AGENT:", ""},
        {"name, colon, blank and CR LF is empty", "GET / HTTP/1.0\r\nUser-Agent: \r\n\r\n",
         "USER-AGENT:", ""},
        {"no blank after the colon loses a character", "GET / HTTP/1.0\r\nUser-Agent:curl\r\n",
         "USER-AGENT:", "url"},
        {"blanks beyond the first are kept", "GET / HTTP/1.0\r\nUser-Agent:   a b \r\n",
         "USER-AGENT:", "  a b "},
        {"LF alone does not end the value", "GET / HTTP/1.0\r\nUser-Agent: a\nb\r\n",
         "USER-AGENT:", "a\nb"},
        {"no CR LF after the value", "GET / HTTP/1.0\r\nUser-Agent: curl",
         "USER-AGENT:", std::nullopt},
        {"CR alone after the value", "GET / HTTP/1.0\r\nUser-Agent: curl\r",
         "USER-AGENT:", std::nullopt},
        {"name at the very end", "GET / HTTP/1.0\r\nUser-Agent:", "USER-AGENT:", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Comparing optionals keeps the two outcomes apart: std::nullopt is not equal to an empty
        // string.
        EXPECT_EQ(CutHeaderValue(row.text, row.upper_name), row.expected);
    }
}

TEST(BuildAccessLogLine, JoinsTheFieldsInOrderEndedByCrLf) {
    const std::string request =
        "GET /index.html?x=1 HTTP/1.1\r\nHost: a\r\nUser-Agent: Mozilla/5.0\r\n"
        "Accept-Language: de-DE,de;q=0.9\r\n\r\n";
    // Browser and language are cut from the request, while date, time, address and page are taken
    // from the other arguments.
    EXPECT_EQ(BuildAccessLogLine("Tuesday, December 22, 2026", "5:20:13 AM", "192.0.2.7", request,
                                 "/index.html?x=1"),
              "Tuesday, December 22, 2026 5:20:13 AM ; 192.0.2.7; Mozilla/5.0; requested "
              "Language: de-DE,de;q=0.9; requested page: /index.html?x=1\r\n");
}

TEST(BuildAccessLogLine, AbsentHeadersGiveEmptyFields) {
    // An empty field keeps its label and separators, so the line still has all its parts in their
    // places.
    EXPECT_EQ(BuildAccessLogLine("D", "T", "10.0.0.1", "GET / HTTP/1.0\r\n\r\n", "/"),
              "D T ; 10.0.0.1; ; requested Language: ; requested page: /\r\n");
}

TEST(BuildAccessLogLine, NothingWhenEitherHeaderHasNoCrLfAfterIt) {
    EXPECT_EQ(BuildAccessLogLine("D", "T", "10.0.0.1", "GET / HTTP/1.0\r\nUser-Agent: x", "/"),
              std::nullopt);
    // One unfinished header gives up the whole line: here User-Agent is complete, and only
    // Accept-Language lacks its CR LF.
    EXPECT_EQ(BuildAccessLogLine("D", "T", "10.0.0.1",
                                 "GET / HTTP/1.0\r\nUser-Agent: x\r\nAccept-Language: de", "/"),
              std::nullopt);
}

TEST(BuildAccessLogLine, EscapesControlBytesOfBrowserLanguageAndPage) {
    const std::string request =
        "GET / HTTP/1.0\r\nUser-Agent: a\tb\r\nAccept-Language: c\nd\r\n\r\n";
    // Tab, LF and CR become a percent sign and two hexadecimal digits: 0x09 gives %09, and the
    // page's CR LF gives %0D%0A. The LF gets as far as the language field because only CR LF ends
    // a header value. After escaping, the single raw CR LF is the one that ends the line.
    EXPECT_EQ(BuildAccessLogLine("D", "T", "10.0.0.1", request, "/x\r\ny"),
              "D T ; 10.0.0.1; a%09b; requested Language: c%0Ad; requested page: /x%0D%0Ay\r\n");
}

TEST(AccessLogDates, FollowTheLocaleAndTimeZoneInWindows1252) {
    StoreRegistry stores;
    struct Row {
        const char* name;
        const char* locale;
        sys_seconds when;
        const char* zone;
        // Expected bytes in Windows-1252, where the French e with acute accent is 0xE9. That
        // literal is split after the escape because a hexadecimal escape takes in all hex digits
        // that follow, and the "ce" of "cembre" would count as such.
        std::string date;
        std::string time;
    };
    // A date falls back to digits as a whole as soon as its words do not fit Windows-1252, and the
    // date decides this, not the locale: Polish "grudnia" fits, but the name for October contains
    // a z with an acute accent, which the code page lacks. The zone is applied before formatting,
    // so 05:20:13 UTC is 14:20:13 in Tokyo and 21:20:13 of the day before in Los Angeles.
    const Row rows[] = {
        {"English", "en_US", kDecember22, "UTC", "Tuesday, December 22, 2026", "5:20:13 AM"},
        {"English afternoon", "en_US", At(2026y / December / 22, 17h, 5min, 9s), "UTC",
         "Tuesday, December 22, 2026", "5:05:09 PM"},
        {"German", "de_DE", kDecember22, "UTC", "Dienstag, 22. Dezember 2026", "05:20:13"},
        {"French accent as one byte", "fr_FR", kDecember22, "UTC",
         "mardi 22 d\xE9"
         "cembre 2026",
         "05:20:13"},
        {"Russian falls back to digits", "ru_RU", kDecember22, "UTC", "22.12.2026", "05:20:13"},
        {"Japanese falls back to digits", "ja_JP", kDecember22, "UTC", "2026/12/22", "5:20:13"},
        {"Polish words that fit", "pl_PL", kDecember22, "UTC", "wtorek, 22 grudnia 2026",
         "05:20:13"},
        {"Polish month that does not fit", "pl_PL", At(2026y / October / 22, 5h, 20min, 13s), "UTC",
         "22.10.2026", "05:20:13"},
        {"time zone moves the hour", "en_US", kDecember22, "Asia/Tokyo",
         "Tuesday, December 22, 2026", "2:20:13 PM"},
        {"time zone moves the day", "en_US", kDecember22, "America/Los_Angeles",
         "Monday, December 21, 2026", "9:20:13 PM"},
        {"neutral English", "en_US_POSIX", kDecember22, "UTC", "Tuesday, December 22, 2026",
         "5:20:13 AM"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        AccessLog log(stores, FixedClock(row.locale, row.when, row.zone));
        EXPECT_EQ(log.LongDate(), row.date);
        EXPECT_EQ(log.LongTime(), row.time);
    }
}

TEST(AccessLogDates, ScriptsWithoutWindows1252FormsGivePrintableAscii) {
    StoreRegistry stores;
    for (const char* locale : {"ru_RU", "ja_JP", "zh_TW", "ko_KR", "ar_EG", "el_GR", "hi_IN"}) {
        SCOPED_TRACE(locale);
        AccessLog log(stores, FixedClock(locale));
        const std::string both = log.LongDate() + " " + log.LongTime();
        for (const char c : both) {
            // Where char is signed, bytes from 0x80 up are negative and fail the first comparison;
            // where it is unsigned, they fail the second.
            EXPECT_TRUE(c >= 0x20 && c < 0x7F) << both;
        }
        // A question mark is the usual substitute for a letter that a code page lacks, so none may
        // appear.
        EXPECT_EQ(both.find('?'), std::string::npos) << both;
        EXPECT_NE(both.find("2026"), std::string::npos) << both;
        // Leaving out a leading zero lets the search accept both padded and unpadded hours. Like
        // the year above, it also requires the digits 0 to 9 from locales that have digits of
        // their own.
        EXPECT_NE(both.find("5:20:13"), std::string::npos) << both;
    }
}

// The number of CR LF line ends in `text`.
std::size_t CountLines(const std::string& text) {
    std::size_t lines = 0;
    // Each search goes on two bytes past the last find. Text after the final CR LF is not counted,
    // so a line cut short lowers the number.
    for (std::size_t at = text.find("\r\n"); at != std::string::npos;
         at = text.find("\r\n", at + 2)) {
        ++lines;
    }
    return lines;
}

// A log with a fixed English clock in UTC, writing into a temporary application directory.
class WriteAccessLogTest : public ::testing::Test {
  protected:
    std::string LogPath() const { return app_ / "Log.log"; }
    bool LogExists() const { return std::filesystem::exists(LogPath()); }

    static constexpr const char* kLinePrefix =
        "Tuesday, December 22, 2026 5:20:13 AM ; 192.0.2.7; ";

    // The order matters. log_ is built from stores_, and members are destroyed in reverse, so a
    // log that still holds lines can write them while the registry and the directory exist.
    test::TempDir app_;
    StoreRegistry stores_;
    AccessLog log_{stores_, FixedClock("en_US")};
};

TEST_F(WriteAccessLogTest, AppendsOneLinePerRequest) {
    // The "%20" of the query has to arrive unchanged: escaping applies to control bytes, not to
    // the percent sign.
    EXPECT_TRUE(log_.WriteAccessLog(app_.path(), "192.0.2.7",
                                    "GET /?q=a%20b HTTP/1.1\r\nUser-Agent: Mozilla/5.0\r\n"
                                    "Accept-Language: en\r\n\r\n",
                                    "/?q=a%20b"));
    EXPECT_TRUE(log_.WriteAccessLog(app_.path(), "192.0.2.7",
                                    "GET /b.html HTTP/1.1\r\nuser-agent: curl\r\n"
                                    "accept-language: de\r\n\r\n",
                                    "/b.html"));
    EXPECT_EQ(test::ReadFile(LogPath()),
              std::string(kLinePrefix) +
                  "Mozilla/5.0; requested Language: en; requested page: /?q=a%20b\r\n" +
                  kLinePrefix + "curl; requested Language: de; requested page: /b.html\r\n");
}

TEST_F(WriteAccessLogTest, EachLineTakesDateAndTimeFromOneMomentThatMoves) {
    StoreRegistry stores;
    // Every reading of this clock is a second later than the one before, starting a moment
    // before midnight.
    auto when = At(2026y / December / 22, 23h, 59min, 59s);
    // std::exchange returns the old time and stores the later one, so the first reading is
    // 23:59:59 and the second is midnight of the next day. A line that read the clock once for the
    // date and again for the time would pair December 22 with 12:00:00 AM.
    AccessLog log(stores,
                  LogClock{[&when] { return std::exchange(when, when + 1s); }, "en_US", "UTC"});
    const std::string request = "GET / HTTP/1.0\r\nUser-Agent: a\r\nAccept-Language: b\r\n\r\n";
    EXPECT_TRUE(log.WriteAccessLog(app_.path(), "192.0.2.7", request, "/"));
    EXPECT_TRUE(log.WriteAccessLog(app_.path(), "192.0.2.7", request, "/"));
    EXPECT_EQ(test::ReadFile(LogPath()),
              "Tuesday, December 22, 2026 11:59:59 PM ; 192.0.2.7; a; requested Language: b; "
              "requested page: /\r\n"
              "Wednesday, December 23, 2026 12:00:00 AM ; 192.0.2.7; a; requested Language: b; "
              "requested page: /\r\n");
}

TEST_F(WriteAccessLogTest, KeepsWhatTheFileHeldBefore) {
    test::WriteFile(LogPath(), "old line\r\n");
    EXPECT_TRUE(log_.WriteAccessLog(app_.path(), "192.0.2.7", "GET / HTTP/1.0\r\n\r\n", "/"));
    EXPECT_EQ(test::ReadFile(LogPath()), std::string("old line\r\n") + kLinePrefix +
                                             "; requested Language: ; requested page: /\r\n");
}

TEST_F(WriteAccessLogTest, PageWithCrLfStaysOneLine) {
    // Left raw, the CR LF in the page would end the line early, and "Injected: line" would stand
    // in the log as a line of its own.
    EXPECT_TRUE(log_.WriteAccessLog(app_.path(), "192.0.2.7", "GET / HTTP/1.0\r\n\r\n",
                                    "/a\r\nInjected: line"));
    EXPECT_EQ(test::ReadFile(LogPath()),
              std::string(kLinePrefix) +
                  "; requested Language: ; requested page: /a%0D%0AInjected: line\r\n");
}

TEST_F(WriteAccessLogTest, HeaderWithoutCrLfWritesNoLineButCreatesTheFile) {
    // False says that no line was written, not that the disk was left alone: Log.log now exists
    // with zero bytes.
    EXPECT_FALSE(
        log_.WriteAccessLog(app_.path(), "192.0.2.7", "GET / HTTP/1.0\r\nUser-Agent: x", "/"));
    ASSERT_TRUE(LogExists());
    EXPECT_EQ(test::ReadFile(LogPath()), "");
}

TEST_F(WriteAccessLogTest, ReadOnlyApplicationDirectoryWritesNothing) {
    ASSERT_EQ(chmod(app_.path().c_str(), 0555), 0);
    // Without write permission on the directory Log.log cannot be created. The second request
    // would otherwise leave an empty file, so both have to be tried. They run as an ordinary owner
    // because root is not bound by the mode.
    EXPECT_TRUE(test::AsOrdinaryOwnerOf(app_, [&] {
        return !log_.WriteAccessLog(app_.path(), "192.0.2.7", "GET / HTTP/1.0\r\n\r\n", "/") &&
               !log_.WriteAccessLog(app_.path(), "192.0.2.7", "GET / HTTP/1.0\r\nUser-Agent: x",
                                    "/");
    }));
    // Gives the directory its write permission back, without which nothing in it can be created or
    // removed.
    chmod(app_.path().c_str(), 0755);
    EXPECT_FALSE(LogExists());
}

TEST_F(WriteAccessLogTest, EmptyApplicationDirectoryWritesNothing) {
    // From inside the temporary directory, a log named relative to the working one would show.
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(app_.path());
    EXPECT_FALSE(log_.WriteAccessLog("", "192.0.2.7", "GET / HTTP/1.0\r\n\r\n", "/"));
    EXPECT_FALSE(log_.WriteAccessLog("", "192.0.2.7", "GET / HTTP/1.0\r\nUser-Agent: x", "/"));
    // Restored before the fixture removes the directory, which would otherwise still be the
    // working directory of the process.
    std::filesystem::current_path(before);
    EXPECT_TRUE(std::filesystem::is_empty(app_.path()));
}

// Requests whose line the log can build, and one whose header has no line end after it.
constexpr const char* kBuildable = "GET / HTTP/1.0\r\nUser-Agent: a\r\n\r\n";
// The missing CR LF after User-Agent is what prevents the line. Accept-Language is absent too, but
// that alone would only leave an empty field.
constexpr const char* kUnbuildable = "GET / HTTP/1.0\r\nUser-Agent: x";

TEST_F(WriteAccessLogTest, NeverWritesThroughALinkNorCreatesItsTarget) {
    test::TempDir outside;
    const std::string target = outside / "passwd";
    for (const bool dangling : {false, true}) {
        SCOPED_TRACE(dangling ? "a dangling link" : "a link to a file outside");
        if (!dangling) test::WriteFile(target, "root:x:0:0\n");
        ASSERT_EQ(symlink(target.c_str(), LogPath().c_str()), 0);

        EXPECT_FALSE(log_.WriteAccessLog(app_.path(), "192.0.2.7", kBuildable, "/"));
        // This request matters as much as the one above, since it creates the log without writing
        // a line. An ordinary creating open would make the target of a dangling link.
        EXPECT_FALSE(log_.WriteAccessLog(app_.path(), "192.0.2.7", kUnbuildable, "/"));

        // is_symlink examines the path without following it, so this also shows that the link was
        // not replaced by a regular file.
        EXPECT_TRUE(std::filesystem::is_symlink(LogPath()));
        if (dangling) {
            EXPECT_FALSE(std::filesystem::exists(target)) << "the link's target was created";
        } else {
            EXPECT_EQ(test::ReadFile(target), "root:x:0:0\n");
        }
        // Removing a link leaves its target, so both have to go. The next round needs the name
        // free, because symlink fails on an existing path. A target that does not exist is no
        // error for remove.
        std::filesystem::remove(LogPath());
        std::filesystem::remove(target);
    }
}

TEST_F(WriteAccessLogTest, QueuedLinesWaitForTheFlushAndGoInOrder) {
    const std::string request = "GET / HTTP/1.0\r\nUser-Agent: a\r\n\r\n";
    ASSERT_TRUE(log_.QueueAccessLog(app_.path(), "192.0.2.7", request, "/one"));
    // The refused request adds no line and does not disturb the two queued around it.
    EXPECT_FALSE(log_.QueueAccessLog(app_.path(), "192.0.2.7", "GET / HTTP/1.0\r\nUser-Agent: x",
                                     "/unbuildable"));
    ASSERT_TRUE(log_.QueueAccessLog(app_.path(), "192.0.2.7", request, "/two"));
    EXPECT_FALSE(LogExists());

    EXPECT_TRUE(log_.Flush());
    const std::string tail = "a; requested Language: ; requested page: ";
    EXPECT_EQ(test::ReadFile(LogPath()),
              std::string(kLinePrefix) + tail + "/one\r\n" + kLinePrefix + tail + "/two\r\n");
}

TEST_F(WriteAccessLogTest, AFlushCreatesTheLogForALineThatCouldNotBeBuilt) {
    // False again means that there is no line, yet the request leaves work for the flush: it
    // creates the empty file, which WriteAccessLog does at once. Flush reports success although it
    // stores no text.
    EXPECT_FALSE(log_.QueueAccessLog(app_.path(), "192.0.2.7", kUnbuildable, "/"));
    EXPECT_FALSE(LogExists());
    EXPECT_TRUE(log_.Flush());
    ASSERT_TRUE(LogExists());
    EXPECT_EQ(test::ReadFile(LogPath()), "");
}

TEST_F(WriteAccessLogTest, HeldLinesAreWrittenAtTheLimitAndWhenTheLogEnds) {
    StoreRegistry stores;
    // The browser field alone takes half the limit. One line, half the limit plus its other
    // fields, is still held; two lines come to the whole limit plus twice those fields and have to
    // be written.
    const std::string request =
        "GET / HTTP/1.0\r\nUser-Agent: " + std::string(AccessLog::kLogBatchLimit / 2, 'u') +
        "\r\n\r\n";
    {
        AccessLog log(stores, FixedClock("en_US"));
        ASSERT_TRUE(log.QueueAccessLog(app_.path(), "192.0.2.7", request, "/1"));
        EXPECT_FALSE(LogExists());
        // This call passes the limit and writes both lines itself, without a Flush.
        ASSERT_TRUE(log.QueueAccessLog(app_.path(), "192.0.2.7", request, "/2"));
        EXPECT_EQ(CountLines(test::ReadFile(LogPath())), 2u) << "held past the limit";
        // Begins a new batch that stays below the limit, so only the end of the log, at the
        // closing brace, can store it.
        ASSERT_TRUE(log.QueueAccessLog(app_.path(), "192.0.2.7", request, "/3"));
    }
    EXPECT_EQ(CountLines(test::ReadFile(LogPath())), 3u) << "lost at the end";
}

TEST(AccessLogDates, ChangeAtEverySecondBoundaryAlsoBefore1970) {
    StoreRegistry stores;
    struct Row {
        const char* name;
        system_clock::time_point first;
        system_clock::time_point second;
        bool same;
    };
    const auto noon = sys_days{2026y / December / 22} + 12h;
    // Two seconds before 1970, where times count as negative. The last row compares -1001 ms with
    // -1000 ms: rounding down gives the seconds -2 and -1, but plain integer division would give
    // -1 for both and miss the change.
    const auto early = sys_days{1969y / December / 31} + 23h + 59min + 58s;
    const Row rows[] = {
        {"one second, first and last millisecond", noon, noon + 999ms, true},
        {"last millisecond and the next second", noon + 999ms, noon + 1000ms, false},
        {"before 1970, within one second", early + 1ms, early + 999ms, true},
        {"before 1970, across a second", early + 999ms, early + 1000ms, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        system_clock::time_point now = row.first;
        // The clock refers to `now`, so the assignment below moves the time for this same log.
        // Asking one log twice would expose a text kept from the first reading beyond its second.
        AccessLog log(stores, LogClock{[&now] { return now; }, "en_US", "UTC"});
        const std::string first = log.LongTime();
        now = row.second;
        EXPECT_EQ(log.LongTime() == first, row.same) << first << " / " << log.LongTime();
    }
}

// A FIFO in the log's place without a reader: every request is still answered at once. A
// server stuck in the log's open is released after five seconds, so the test ends either way.
TEST(AccessLogStore, AFifoWithoutAReaderNeverHoldsTheServerUp) {
    test::ServerHarness h;
    h.options.Logging = 1;
    test::WriteFile(h.root / "index.html", "home");
    const std::string fifo = h.app / "Log.log";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    ASSERT_TRUE(h.Start());
    std::atomic<bool> done{false};
    std::thread release([&] {
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (!done && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(10ms);
        }
        // Once the requests are done the FIFO is left without a reader, so that they were answered
        // in the state under test.
        if (done) return;
        // A non-blocking open for reading returns at once even without a writer, and it lets a
        // blocked open for writing proceed. The pause keeps the reader there until that open has
        // returned.
        const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        std::this_thread::sleep_for(100ms);
        if (reader >= 0) close(reader);
    });

    // The log is opened with a line to write as well as merely to be created, and each request
    // follows one whose logging found no reader.
    for (const char* request : {kUnbuildable, kBuildable, kUnbuildable}) {
        SCOPED_TRACE(request);
        const auto started = std::chrono::steady_clock::now();
        const test::Answer answer = h.WithClient([port = h.port(), request] {
            const int fd = test::ConnectLoopback(port);
            test::SendAll(fd, request);
            // The client's end completes the request whose header has no line end.
            shutdown(fd, SHUT_WR);
            return test::ReadUntilClose(fd, 10s);
        });
        EXPECT_EQ(answer.bytes, "home\r\n");
        // The bound lies well below the five seconds after which the other thread opens the FIFO,
        // so a server that had to be released cannot pass.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
    }
    // Set before the join, which would otherwise wait for the deadline. Destroying a thread that
    // is still joinable ends the program, so nothing between its start and the join may leave the
    // test early; the checks there are EXPECTs for that reason.
    done = true;
    release.join();
    struct stat st {};
    // Looks at the path itself: the FIFO must still be there, not a regular file in its place.
    ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// Requests that arrive together are logged in one pass: every line is whole, and each is in the
// log before its answer reaches the client.
TEST(AccessLogStore, EachLineIsStoredBeforeItsAnswerLeaves) {
    test::ServerHarness h;
    h.options.Logging = 1;
    test::WriteFile(h.root / "index.html", "home");
    ASSERT_TRUE(h.Start());
    constexpr int kClients = 8;
    const std::string log = h.app / "Log.log";
    const std::vector<bool> found = h.WithClient([port = h.port(), &log] {
        std::vector<int> fds;
        fds.reserve(kClients);
        // All connections are open before the first request goes out, so the requests can arrive
        // close together.
        for (int i = 0; i < kClients; ++i) fds.push_back(test::ConnectLoopback(port));
        for (int i = 0; i < kClients; ++i) {
            test::SendAll(fds[static_cast<std::size_t>(i)],
                          "GET /?" + std::to_string(i) + " HTTP/1.0\r\n\r\n");
        }
        std::vector<bool> logged;
        for (int i = 0; i < kClients; ++i) {
            test::ReadUntilClose(fds[static_cast<std::size_t>(i)], 10s);
            // Read as soon as this client's connection has closed, when a line stored only after
            // the answer could still be missing. The CR LF in the search makes sure that the line
            // is complete up to its end.
            logged.push_back(test::ReadFile(log).find("requested page: /?" + std::to_string(i) +
                                                      "\r\n") != std::string::npos);
        }
        return logged;
    });
    EXPECT_EQ(found, std::vector<bool>(kClients, true));
    // The searches above would not notice a line written twice; the total does.
    EXPECT_EQ(CountLines(test::ReadFile(log)), static_cast<std::size_t>(kClients));
}

TEST(AccessLogStore, TheOwnerIsToldOnceOfALinkedLog) {
    test::ServerHarness h;
    h.options.Logging = 1;
    test::WriteFile(h.root / "index.html", "home");
    test::TempDir outside;
    test::WriteFile(outside / "passwd", "root:x:0:0\n");
    ASSERT_EQ(symlink((outside / "passwd").c_str(), (h.app / "Log.log").c_str()), 0);
    ASSERT_TRUE(h.Start());

    // Three requests meet the same refused log, and each is answered as usual; the single notice
    // expected below shows that the refusal is not reported again.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(h.Get(kBuildable).bytes, "home\r\n");

    EXPECT_EQ(h.display.notices, std::vector<std::string>{RefusedStoreNotice(h.app / "Log.log")});
    EXPECT_TRUE(h.display.messages.empty());
    EXPECT_EQ(test::ReadFile(outside / "passwd"), "root:x:0:0\n");
}

}  // namespace
}  // namespace qv
