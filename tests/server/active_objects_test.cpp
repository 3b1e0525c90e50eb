// The guestbook, the hit counter, the access log and the program's own files, through real
// sockets and real stores.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "server/answer/html_data.h"
#include "support/store_file.h"
#include "tests/kit/requests.h"
#include "tests/kit/server_harness.h"

namespace qv::test {
namespace {

// Sent here through a real connection, so the tests also cover reading the request, storing the
// entry and building the page that answers it.
const std::string kSampleForm = "name=Guest+One&e-mail=guest&comment=Hi+there%21%0D%0ABye&send=OK";
const std::string kSampleEntry =
    "<b><u>Name:</u></b>&nbsp;&nbsp;Guest One&nbsp;&nbsp;&nbsp;<b><u>E-Mail:</u></b>&nbsp;&nbsp;"
    "<a href=mailto:guest>guest</a><br><br><b><u>Comment:</u></b><br>Hi there!<br>Bye<br><br><br>"
    "<br>";

std::string Filled(std::string text, const std::string& ip) {
    // Each search starts again from the beginning, so the loop ends only because an address does
    // not itself contain $ip. Lower case alone is replaced; a test that stores $IP writes the
    // address into its expected text itself.
    for (std::size_t at; (at = text.find("$ip")) != std::string::npos;) text.replace(at, 3, ip);
    return text;
}

class ActiveObjects : public ::testing::Test {
  protected:
    // If the start fails, the fatal assertion ends the set-up and the test body does not run.
    void SetUp() override {
        h.options.Guestbook = 1;
        h.options.Counter = 1;
        WriteFile(h.root / "index.html", "Visits:$counter at $ip");
        ASSERT_TRUE(h.Start());
        // Gives the server one known interface address, so that the expected pages do not depend
        // on the machine running the tests.
        h.server->sckWS().SetLocalInterfaces(SingleInterface("192.0.2.46"));
        ip = "192.0.2.46";
    }
    // The store's own line end is kept and another follows it, so one entry is followed by two CR
    // LF before the footer. The address is filled in over the whole page, stored entries included.
    std::string GuestbookPage(const std::string& store) const {
        return Filled(
            BuildGuestbookHeader() + kCrLf + store + kCrLf + BuildGuestbookFooter() + kCrLf, ip);
    }
    std::string Store(std::string_view name) const { return ReadFile(h.app / std::string(name)); }
    bool StoreExists(std::string_view name) const {
        return std::filesystem::exists(h.app / std::string(name));
    }

    ServerHarness h;
    std::string ip;
};

TEST_F(ActiveObjects, ASubmissionIsStoredAndAnsweredWithTheGuestbookPage) {
    const Answer answer = h.Get(Post("/GUESTBOOK.CGI", kSampleForm));
    EXPECT_EQ(Store(kGuestbookFileName), kSampleEntry + kCrLf);
    // The answer is the bare page with no head, since this fixture does not switch headers on.
    EXPECT_EQ(answer.bytes, GuestbookPage(kSampleEntry + kCrLf));
    EXPECT_TRUE(answer.orderly_close);
    // The display shows the address that was asked for, although the answer is the page the
    // submission hands over to.
    EXPECT_EQ(h.display.list.back(), "Requested: /GUESTBOOK.CGI");
}

TEST_F(ActiveObjects, FormDataInALaterSegmentIsStoredAndHeadersAreNot) {
    const int port = h.port();
    // The cookie holds name= inside username, so a search that included the headers would take its
    // value for the name.
    const std::string request = Post("/guestbook.cgi", kSampleForm, "Cookie: username=secret\r\n");
    // Points just past the empty line: the first part sent is the complete head, the second
    // nothing but form data.
    const std::size_t head_end = request.find("\r\n\r\n") + 4;
    h.WithClient([&] {
        const int fd = ConnectLoopback(port);
        SendAll(fd, request.substr(0, head_end));
        // Gives the server time to read the head by itself. Without the pause both parts could
        // arrive in one read, and the case of late form data would not be tested.
        std::this_thread::sleep_for(50ms);
        SendAll(fd, request.substr(head_end));
        return ReadUntilClose(fd);
    });
    EXPECT_EQ(Store(kGuestbookFileName), kSampleEntry + kCrLf);
}

TEST_F(ActiveObjects, TheGuestbookPageIsGeneratedInAnyLetterCase) {
    // The generated page takes precedence over a file of the same name in the server directory.
    WriteFile(h.root / "guestbook.html", "a file of that name");
    EXPECT_EQ(h.Get(Get("/GuestBook.Html")).bytes, GuestbookPage(""));
    // Of the two placeholders the address is filled in, in any letter case, while $counter stays
    // as text and makes no counter file.
    WriteFile(h.app / std::string(kGuestbookFileName), "X $IP $counter\r\n");
    EXPECT_EQ(h.Get(Get("/guestbook.html")).bytes, GuestbookPage("X " + ip + " $counter\r\n"));
    EXPECT_FALSE(StoreExists(kCounterFileName));
}

TEST_F(ActiveObjects, WithTheGuestbookOffItsNamesAreOrdinaryPages) {
    // Changed while the server runs; the next request already follows it.
    h.options.Guestbook = 0;
    WriteFile(h.root / "guestbook.html", "a file $ip");
    EXPECT_EQ(h.Get(Post("/guestbook.cgi", kSampleForm)).bytes, BuildNotFoundPage() + kCrLf);
    EXPECT_EQ(h.Get(Get("/guestbook.html")).bytes, "a file " + ip + kCrLf);
    EXPECT_FALSE(StoreExists(kGuestbookFileName));
}

TEST_F(ActiveObjects, TheCounterGrowsPerCountedRequestAndSurvivesARestart) {
    // The blank before the number comes with the counter's text, as the page has none after the
    // colon. The store holds the same text, " 3 " with its line end after three visits.
    EXPECT_EQ(h.Get(Get("/")).bytes, "Visits: 1 at " + ip + kCrLf);
    EXPECT_EQ(h.Get(Get("/index.html")).bytes, "Visits: 2 at " + ip + kCrLf);
    h.server->StopServer();
    ASSERT_TRUE(h.server->StartServer());
    EXPECT_EQ(h.Get(Get("/")).bytes, "Visits: 3 at " + ip + kCrLf);
    EXPECT_EQ(Store(kCounterFileName), " 3 \r\n");

    // With the counter off the placeholder is sent as it stands, and the stored count is neither
    // raised nor removed.
    h.options.Counter = 0;
    EXPECT_EQ(h.Get(Get("/")).bytes, "Visits:$counter at " + ip + kCrLf);
    EXPECT_EQ(Store(kCounterFileName), " 3 \r\n");
}

TEST_F(ActiveObjects, BinaryFilesAndTheGuestbookPageAreNeverCounted) {
    // The length is given because the text begins with a NUL, at which a plain C string would end:
    // one NUL and eight characters make nine.
    const std::string binary = std::string("\0$counter", 9);
    WriteFile(h.root / "data.bin", binary);
    EXPECT_EQ(h.Get(Get("/data.bin")).bytes, binary);
    h.Get(Get("/guestbook.html"));
    EXPECT_FALSE(StoreExists(kCounterFileName));
}

TEST_F(ActiveObjects, TheProgramsOwnFilesAreNeverServed) {
    // The default server directory is the application directory.
    h.server->SetServerRoot(h.app.path());
    // Switched on so that the following submission also creates the access log.
    h.options.Logging = 1;
    WriteFile(h.app / std::string(kSettingsFileName), "[Quorvane Options]\r\n");
    WriteFile(h.app / (std::string(kCounterFileName) + ".new"), " 9 \r\n");
    WriteFile(h.app / "page.html", "public");
    // Has to come before the links, since a hard link can only be made to a file that exists, and
    // the guestbook store is created by this submission.
    h.Get(Post("/guestbook.cgi", kSampleForm));
    std::filesystem::create_symlink(h.app / std::string(kAccessLogFileName), h.app / "log.html");
    // Neither link bears a name of the program's own files, so a check of the requested name alone
    // would let both through. The hard link has no target path to resolve either; it shares just
    // the file's identity.
    std::filesystem::create_hard_link(h.app / std::string(kGuestbookFileName), h.app / "gb.html");
    const std::string not_found = BuildNotFoundPage() + kCrLf;
    for (const char* target : {"/Log.log", "/./Log.log", "/guestbook.ini", "/Quorvane.ini",
                               "/counter.ini.new", "/log.html", "/gb.html"}) {
        SCOPED_TRACE(target);
        EXPECT_EQ(h.Get(Get(target)).bytes, not_found);
    }
    // An ordinary page in the same directory is still served, so the refusals are per file and not
    // for the whole directory.
    EXPECT_EQ(h.Get(Get("/page.html")).bytes, "public" + kCrLf);

    // A server directory above the application directory.
    h.server->SetServerRoot(std::filesystem::path(h.app.path()).parent_path().string());
    // With the parent as server directory, the store is reached through a subfolder in the address
    // and must be refused there too.
    const std::string app_name = std::filesystem::path(h.app.path()).filename().string();
    EXPECT_EQ(h.Get(Get("/" + app_name + "/guestbook.ini")).bytes, not_found);
}

TEST(ProgramFile, TheRunningProgramIsNeverServed) {
    ServerHarness h;
    ASSERT_TRUE(h.Start());
    // On Linux this link names the running executable, which is the test program itself here.
    const auto program = std::filesystem::read_symlink("/proc/self/exe");
    h.server->SetServerRoot(program.parent_path().string());
    EXPECT_EQ(h.Get(Get("/" + program.filename().string())).bytes, BuildNotFoundPage() + kCrLf);
}

TEST(AccessLogThroughSockets, LogsEachRequestAsReadAndNothingWhenOff) {
    ServerSeams seams = TestSeams();
    // A fixed time makes the log lines exact: 1797916813 seconds after the start of 1970 are
    // 5:20:13 on December 22, 2026 in UTC. Locale and time zone are fixed too, because both shape
    // the date text.
    seams.log_clock.now = [] { return std::chrono::system_clock::time_point(1797916813s); };
    seams.log_clock.locale = "en_US";
    seams.log_clock.time_zone = "UTC";
    ServerHarness h(seams);
    WriteFile(h.root / "index.html", "home");
    ASSERT_TRUE(h.Start());
    h.Get(Get("/"));
    // The first request came while logging was off, so not even an empty log may exist.
    EXPECT_FALSE(std::filesystem::exists(h.app / std::string(kAccessLogFileName)));

    h.options.Logging = 1;
    // The lower-case header name shows that letter case does not matter, and the page is logged
    // with its query as sent.
    h.Get("GET /?x=1 HTTP/1.1\r\nuser-agent: Probe/1.0\r\nAccept-Language: de-DE\r\n\r\n");
    // Without the two headers their places stay empty, but the separators remain, so each line has
    // the same number of parts.
    h.Get("GET /index.html HTTP/1.0\r\n\r\n");
    const std::string date_time = "Tuesday, December 22, 2026 5:20:13 AM ; 127.0.0.1; ";
    EXPECT_EQ(ReadFile(h.app / std::string(kAccessLogFileName)),
              date_time + "Probe/1.0; requested Language: de-DE; requested page: /?x=1\r\n" +
                  date_time + "; requested Language: ; requested page: /index.html\r\n");
}

}  // namespace
}  // namespace qv::test
