// Tests of reading server-written logs under several locales, odd lines, and following a log.
#include "stats/log_follower.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "stats/log_dates.h"
#include "stats/stats_report.h"
#include "tests/kit/temp_dir.h"
#include "tests/stats/written_log.h"

namespace qv {
namespace {

using namespace std::chrono;
using test::At;
using test::LoggedRequest;

// The browser tables show this agent as "Firefox / Linux".
constexpr const char* kFirefox =
    "Mozilla/5.0 (X11; Linux x86_64; rv:115.0) Gecko/20100101 Firefox/115.0";
// Counted as a robot and also listed among the browsers, as "Googlebot / Other"; no system is
// found in it.
constexpr const char* kGooglebot =
    "Mozilla/5.0 (compatible; Googlebot/2.1; +http://www.google.com/bot.html)";

// Loaded once, at the first call, and shared by the followers of all the tests here. If loading
// fails, the empty rules stand in, so the failure shows as wrong browser and robot counts and not
// as a crash.
const AgentRules& Rules() {
    static const AgentRules rules = AgentRules::Load().value_or(AgentRules());
    return rules;
}

// Two days: three requests from two addresses on the first, two from one robot on the second.
std::vector<LoggedRequest> TwoDays() {
    const year_month_day first = 2026y / December / 22;
    const year_month_day second = 2026y / December / 23;
    return {
        {At(first, 9), "10.0.0.1", kFirefox, "de-DE,de;q=0.9", "/index.htm"},
        {At(first, 10), "10.0.0.2", kFirefox, "en-US", "/index.htm"},
        {At(first, 23), "10.0.0.1", kFirefox, "", "/guest.htm?page=2"},
        {At(second, 0), "10.0.0.9", kGooglebot, "", "/index.htm"},
        {At(second, 12), "10.0.0.9", kGooglebot, "", "/robots.txt"},
    };
}

// Gives the counts of one key as "requests/addresses", such as "3/2". A key without a row gives
// "absent", so a failed comparison prints what was there and needs no check of its own.
std::string Row(const std::vector<KeyedRow>& rows, const std::string& key) {
    for (const KeyedRow& row : rows) {
        if (row.key == key) {
            return std::to_string(row.counts.requests) + "/" + std::to_string(row.counts.addresses);
        }
    }
    return "absent";
}

// The server writes the same five requests under each locale and the follower reads them with the
// matching ICU locale, so the expected days and counts are the same for each pair whatever the
// form of the date.
TEST(LogFollower, ReadsServerLogsOfEachLocaleBackToTheirDays) {
    struct Locale {
        const char* lc_all;
        const char* icu;
    };
    // Those from Polish on write the numeric date or the fixed one, their words having no
    // Windows-1252 form; some of them write digits of their own.
    const Locale locales[] = {
        {"C.UTF-8", "en_US_POSIX"}, {"en_US.UTF-8", "en_US"}, {"en_GB.UTF-8", "en_GB"},
        {"de_DE.UTF-8", "de_DE"},   {"fr_FR.UTF-8", "fr_FR"}, {"es_ES.UTF-8", "es_ES"},
        {"it_IT.UTF-8", "it_IT"},   {"nl_NL.UTF-8", "nl_NL"}, {"pt_BR.UTF-8", "pt_BR"},
        {"sv_SE.UTF-8", "sv_SE"},   {"fi_FI.UTF-8", "fi_FI"}, {"hu_HU.UTF-8", "hu_HU"},
        {"pl_PL.UTF-8", "pl_PL"},   {"tr_TR.UTF-8", "tr_TR"}, {"ja_JP.UTF-8", "ja_JP"},
        {"ru_RU.UTF-8", "ru_RU"},   {"zh_CN.UTF-8", "zh_CN"}, {"ko_KR.UTF-8", "ko_KR"},
        {"el_GR.UTF-8", "el_GR"},   {"ar_EG.UTF-8", "ar_EG"}, {"he_IL.UTF-8", "he_IL"},
        {"th_TH.UTF-8", "th_TH"},   {"hi_IN.UTF-8", "hi_IN"},
    };
    for (const Locale& locale : locales) {
        SCOPED_TRACE(locale.lc_all);
        // A new directory for each locale: writing to the same one would append to the log and add
        // up the requests of several locales.
        test::TempDir dir;
        test::WriteServerLog(dir.path(), locale.lc_all, TwoDays());
        LogFollower log(dir / "Log.log", Rules(), locale.icu);
        ASSERT_EQ(log.ReadNew(), LogFollower::Status::kRead);
        const VisitTally& tally = log.tally();
        EXPECT_EQ(tally.skipped(), 0u);
        EXPECT_EQ(tally.undated().requests, 0u);
        const std::map<CivilDay, TallyRow> days = tally.Days();
        // Asserted, not expected, because the lines below dereference the first and the second
        // day.
        ASSERT_EQ(days.size(), 2u);
        const auto first = days.begin();
        EXPECT_EQ(IsoDate(first->first), "2026-12-22");
        EXPECT_EQ(first->second.requests, 3u);
        EXPECT_EQ(first->second.addresses, 2u);
        EXPECT_EQ(IsoDate(std::next(first)->first), "2026-12-23");
        EXPECT_EQ(std::next(first)->second.requests, 2u);
        EXPECT_EQ(std::next(first)->second.addresses, 1u);
        EXPECT_EQ(tally.total().requests, 5u);
        EXPECT_EQ(tally.total().addresses, 3u);
        EXPECT_EQ(tally.robots().requests, 2u);
        EXPECT_EQ(Row(tally.Pages(20), "/index.htm"), "3/3");
        EXPECT_EQ(Row(tally.Pages(20), "/guest.htm?page=2"), "1/1");
        EXPECT_EQ(Row(tally.Languages(20), "(none)"), "3/2");
        // "de-DE,de;q=0.9" counts once, under its first language without the region.
        EXPECT_EQ(Row(tally.Languages(20), "de"), "1/1");
        EXPECT_EQ(Row(tally.Browsers(20), "Firefox / Linux"), "3/2");
        EXPECT_EQ(Row(tally.Browsers(20), "Googlebot / Other"), "2/1");
    }
}

TEST(LogFollower, ALocalTimeZoneKeepsTheDayTheLogWrote) {
    test::TempDir dir;
    // 23:00 UTC is already the next day in Tokyo, which is the day the line shows.
    test::WriteServerLog(dir.path(), "de_DE.UTF-8",
                         {{At(2026y / December / 22, 23), "10.0.0.1", kFirefox, "de", "/"}},
                         "Asia/Tokyo");
    // The follower is told the locale but no time zone: the day has to come from the text of the
    // line. Tokyo is nine hours ahead, so the line was written for 08:00 on the 23rd.
    LogFollower log(dir / "Log.log", Rules(), "de_DE");
    ASSERT_EQ(log.ReadNew(), LogFollower::Status::kRead);
    ASSERT_EQ(log.tally().Days().size(), 1u);
    EXPECT_EQ(IsoDate(log.tally().Days().begin()->first), "2026-12-23");
}

// Separates two outcomes. A line of the right shape whose date cannot be read still counts as a
// request, with its page and address, but under no day; a line of another shape counts only as
// skipped.
TEST(LogFollower, CountsUnreadableDatesAsUndatedAndOtherLinesAsSkipped) {
    test::TempDir dir;
    // Written in German, read as English: every date is unreadable, nothing is lost.
    test::WriteServerLog(dir.path(), "de_DE.UTF-8", TwoDays());
    {
        // Opened without O_CREAT, so this fails if the server has not written the log first.
        const int fd = open((dir / "Log.log").c_str(), O_WRONLY | O_APPEND);
        ASSERT_GE(fd, 0);
        // Four odd lines: one broken off inside the agent, one in another server's format, one
        // empty, and one that stops within the page field and has no line end.
        const std::string odd =
            "Dienstag, 22. Dezember 2026 09:00:00 ; 10.0.0.1; Mozilla/5.0 (X11; Lin\r\n"
            "127.0.0.1 - - [22/Dec/2026:09:00:00 +0000] \"GET / HTTP/1.1\" 200 12\n"
            "\r\n"
            "Dienstag, 22. Dezember 2026 09:00:01 ; 10.0.0.1; curl/8; requested Language: en; "
            "requ";
        ASSERT_EQ(write(fd, odd.data(), odd.size()), static_cast<ssize_t>(odd.size()));
        close(fd);
    }
    LogFollower log(dir / "Log.log", Rules(), "en_US");
    ASSERT_EQ(log.ReadNew(), LogFollower::Status::kRead);
    // Tells the follower that no more will come, so the held last line without a line end is
    // counted too; without this call it would stay pending and the skipped count would be one
    // lower.
    log.Finish();
    const VisitTally& tally = log.tally();
    EXPECT_TRUE(tally.Days().empty());
    // All five server-written requests and none of the odd lines, although two of those begin with
    // a German date and a known address.
    EXPECT_EQ(tally.undated().requests, 5u);
    EXPECT_EQ(tally.undated().addresses, 3u);
    EXPECT_EQ(Row(tally.Pages(20), "/index.htm"), "3/3");
    // The torn line, the foreign line, the empty line and the cut-off last line.
    EXPECT_EQ(tally.skipped(), 4u);
}

// An empty log is a successful read with zero counts, while a missing path and a directory each
// have a status of their own, so that a caller can tell the three apart.
TEST(LogFollower, AnEmptyLogCountsNothingAndAMissingOneSaysSo) {
    test::TempDir dir;
    LogFollower missing(dir / "Log.log", Rules());
    EXPECT_EQ(missing.ReadNew(), LogFollower::Status::kMissing);
    test::WriteFile(dir / "Log.log", "");
    LogFollower empty(dir / "Log.log", Rules());
    ASSERT_EQ(empty.ReadNew(), LogFollower::Status::kRead);
    empty.Finish();
    EXPECT_EQ(empty.tally().total().requests, 0u);
    EXPECT_EQ(empty.tally().skipped(), 0u);
    EXPECT_TRUE(empty.tally().Days().empty());
    LogFollower directory(dir.path(), Rules());
    EXPECT_EQ(directory.ReadNew(), LogFollower::Status::kUnreadable);
}

// One follower is kept through the whole test, as the counts must carry over from one ReadNew to
// the next: 2, then 3, then 4, and back to 1 when another log takes the name.
TEST(LogFollower, FollowsAppendedLinesAndStartsAgainWhenTheLogIsReplaced) {
    test::TempDir dir;
    const std::vector<LoggedRequest> requests = TwoDays();
    test::WriteServerLog(dir.path(), "C.UTF-8", {requests[0], requests[1]});
    LogFollower log(dir / "Log.log", Rules(), "en_US_POSIX");
    ASSERT_EQ(log.ReadNew(), LogFollower::Status::kRead);
    EXPECT_EQ(log.tally().total().requests, 2u);

    test::WriteServerLog(dir.path(), "C.UTF-8", {requests[2]});
    // Half of a line being written is held until its end arrives.
    test::TempDir other;
    // Written to a second directory to get the exact bytes of one server line, which are then fed
    // to the followed log in two pieces.
    test::WriteServerLog(other.path(), "C.UTF-8", {requests[3]});
    const std::string next = test::ReadFile(other / "Log.log");
    {
        const int fd = open((dir / "Log.log").c_str(), O_WRONLY | O_APPEND);
        ASSERT_GE(fd, 0);
        // The first 20 bytes hold no line end, so the follower has only a fragment to look at.
        ASSERT_EQ(write(fd, next.data(), 20), 20);
        ASSERT_EQ(log.ReadNew(), LogFollower::Status::kRead);
        // The two earlier requests and the one appended whole. The fragment counts neither as a
        // request nor as skipped.
        EXPECT_EQ(log.tally().total().requests, 3u);
        EXPECT_EQ(log.tally().skipped(), 0u);
        const auto rest = static_cast<ssize_t>(next.size() - 20);
        ASSERT_EQ(write(fd, next.data() + 20, static_cast<std::size_t>(rest)), rest);
        close(fd);
    }
    // The held 20 bytes and the rest must join into one line. Were they taken as two, the request
    // would be lost and the skipped count would rise.
    ASSERT_EQ(log.ReadNew(), LogFollower::Status::kRead);
    EXPECT_EQ(log.tally().total().requests, 4u);
    EXPECT_EQ(log.tally().skipped(), 0u);
    EXPECT_EQ(log.tally().robots().requests, 1u);

    // A log rewritten shorter under the same name is counted afresh.
    std::filesystem::rename(other / "Log.log", dir / "Log.log");
    // The four requests counted before are dropped and not added to: 1, not 5.
    ASSERT_EQ(log.ReadNew(), LogFollower::Status::kRead);
    EXPECT_EQ(log.tally().total().requests, 1u);
}

TEST(LogFollower, ReadingInPartsOnThreadsGivesTheTablesOfOneThread) {
    test::TempDir dir;
    std::vector<LoggedRequest> requests;
    requests.reserve(600);
    // The agent changes with every request and the language with every fourth, so each run of 16
    // requests holds all 16 pairs of them.
    const char* agents[] = {kFirefox, kGooglebot, "curl/8", ""};
    const char* languages[] = {"de-DE", "en", "", "fr;q=0.5"};
    for (int i = 0; i < 600; ++i) {
        // Steps of 37 minutes spread the 600 requests over 16 days, the last being 22163 minutes
        // after the first. The 23 addresses and 17 pages come round again and again, so every part
        // of the log shares keys with the others, and adding up the address counts of the parts
        // would give too many.
        requests.push_back({At(2026y / December / 1, 0) + minutes(i * 37),
                            "10.0.0." + std::to_string(i % 23), agents[i % 4],
                            languages[(i / 4) % 4], "/p" + std::to_string(i % 17) + ".htm"});
    }
    test::WriteServerLog(dir.path(), "de_DE.UTF-8", requests);
    {
        // A torn line and a line not ended yet.
        const int fd = open((dir / "Log.log").c_str(), O_WRONLY | O_APPEND);
        ASSERT_GE(fd, 0);
        const std::string odd = "Montag, 1. Dezember 2026 ; 10.0.0.1; curl\nMontag, 1. Dez";
        ASSERT_EQ(write(fd, odd.data(), odd.size()), static_cast<ssize_t>(odd.size()));
        close(fd);
    }
    // Each call reads the whole log with a new follower, so that only the number of threads
    // differs. The limits are well above the 16 days and 17 pages made here, which keeps a
    // difference from being cut out of the report. The status is expected and not asserted, since
    // an ASSERT cannot return from a lambda that returns a string.
    auto csv = [&](unsigned threads) {
        LogFollower log(dir / "Log.log", Rules(), "de_DE", threads, 1);
        EXPECT_EQ(log.ReadNew(), LogFollower::Status::kRead);
        log.Finish();
        return ReportCsv(MakeReport(log.tally(), ReportLimits{400, 100, 20900}));
    };
    const std::string one = csv(1);
    // Checks the reference itself: the torn line and the unended one, counted by Finish, make 2
    // skipped. Equal tables alone would not show that both are wrong.
    EXPECT_NE(one.find("summary,skipped,2,0"), std::string::npos) << one;
    for (const unsigned threads : {2U, 3U, 7U}) {
        SCOPED_TRACE(threads);
        // Compares the whole text, so the order of the rows must not depend on the threads either.
        EXPECT_EQ(csv(threads), one);
    }
}

TEST(LogFollower, ALogCutShortWhileReadInPartsGivesTheTablesOfWhatWasRead) {
    // Inside this test the type hides the Row() helper above.
    struct Row {
        const char* name;
        // Bytes past the end of the second line that the cut keeps.
        std::size_t past_second;
        std::uint64_t requests;
        std::uint64_t skipped;
    } rows[] = {
        {"cut between lines", 0, 2, 0},
        {"cut inside the third line", 10, 2, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        test::TempDir dir;
        test::WriteServerLog(dir.path(), "C.UTF-8", TwoDays());
        const std::string path = dir / "Log.log";
        const std::string text = test::ReadFile(path);
        // The offset just after the second line end, plus the bytes of the third line to keep.
        // With 0 the log ends cleanly after two requests; with 10 it ends in a fragment, which
        // Finish then counts as one skipped line.
        const std::size_t cut = text.find('\n', text.find('\n') + 1) + 1 + row.past_second;
        // The log is cut (rotated in place, say) after its size was taken and before the parts,
        // the later ones beyond the new end, are read.
        LogFollower log(path, Rules(), "en_US_POSIX", 2, 1);
        // The callback runs inside ReadNew, so the cut falls at the same point each time and the
        // test does not depend on timing.
        log.BeforeReadingInParts(
            [&] { ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(cut)), 0); });
        EXPECT_EQ(log.ReadNew(), LogFollower::Status::kRead) << std::strerror(log.error());
        log.Finish();
        EXPECT_EQ(log.tally().total().requests, row.requests);
        EXPECT_EQ(log.tally().skipped(), row.skipped);
        // Read again, the shorter log is counted afresh, the same.
        EXPECT_EQ(log.ReadNew(), LogFollower::Status::kRead);
        log.Finish();
        EXPECT_EQ(log.tally().total().requests, row.requests);
    }
}

TEST(LogFollower, ANonRegularFileIsUnreadableAtOnce) {
    test::TempDir dir;
    // Opening a FIFO for reading normally blocks until there is a writer, and this one never gets
    // one: a follower that simply opened it would hang here.
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    for (const std::string& path : {dir / "fifo", std::string("/dev/null"), dir.path()}) {
        SCOPED_TRACE(path);
        LogFollower log(path, Rules());
        EXPECT_EQ(log.ReadNew(), LogFollower::Status::kUnreadable);
        // EISDIR stands for every path that is not a regular file, the FIFO and the device
        // included, not just for the directory.
        EXPECT_EQ(log.error(), EISDIR);
    }
}

}  // namespace
}  // namespace qv
