// The headless runner's guestbook defences and block list, driven as a process over loopback.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>

#include "tests/kit/child_process.h"
#include "tests/kit/loopback_client.h"
#include "tests/kit/temp_dir.h"

namespace qv::test {
namespace {

// The tests search the served page for this text, so it has to match the server's wording byte for
// byte.
const std::string kThanks = "Thank you. Your entry will appear after the owner has read it.";

// Connects to 127.0.0.1:`port` from the loopback address `source` (all of 127.0.0.0/8 is the
// loopback's), so one machine can be two visitors.
Answer ExchangeFrom(const char* source, int port, std::string_view request) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays zero, which lets the system pick a free one when the socket is bound.
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, source, &local.sin_addr);
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(static_cast<std::uint16_t>(port));
    remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Binding before connecting fixes the source address the server sees. When a step fails, the
    // caller gets an empty `Answer`, so its search for page text fails.
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
        if (fd >= 0) close(fd);
        return Answer{};
    }
    SendAll(fd, request);
    return ReadUntilClose(fd);
}

// Content-Length counts the form alone, not the headers: "name=Al" gives 7. The form is sent as it
// is, so callers pass it already URL-encoded.
std::string Post(const std::string& form) {
    return "POST /guestbook.cgi HTTP/1.0\r\nContent-Length: " + std::to_string(form.size()) +
           "\r\n\r\n" + form;
}

// Each test calls `Run` once its files are in place, then talks to the server on `port`. Served
// pages go into `root` and the stores lie in `app`.
class QvServeGuestbook : public ::testing::Test {
  protected:
    // Port 0 asks the system for a free port, so tests can run side by side. The port really used
    // is read from the server's own output.
    void Run(std::vector<std::string> flags) {
        std::vector<std::string> arguments = {"--port",   "0",        "--root",     root.path(),
                                              "--appdir", app.path(), "--guestbook"};
        arguments.insert(arguments.end(), flags.begin(), flags.end());
        child = std::make_unique<ChildProcess>(QV_SERVE_PATH, arguments);
        const auto line = child->WaitForLine("listening on ");
        // The prefix "listening on " has 13 characters, so the number starts at index 13. Without
        // such a line the port is 0 and the assertion below fails.
        port = line ? std::stoi(line->substr(13)) : 0;
        ASSERT_GT(port, 0);
    }
    // SIGTERM must lead to exit status 0, which every test with a running `child` checks here. A
    // test that has already waited for its server resets `child` first.
    void TearDown() override {
        if (!child) return;
        child->Signal(SIGTERM);
        EXPECT_EQ(child->Wait(), 0);
    }
    std::string Store(const char* name) const {
        const std::string path = app / name;
        // The placeholder tells a store that was never created from one that is empty.
        return std::filesystem::exists(path) ? ReadFile(path) : std::string("(none)");
    }
    TempDir root;
    TempDir app;
    // Members are destroyed in reverse order, so the process object goes before the two
    // directories its server works in.
    std::unique_ptr<ChildProcess> child;
    int port = 0;
};

TEST_F(QvServeGuestbook, ModerateHoldsTheEntryAndThanksTheVisitor) {
    WriteFile(app / "guestbook.ini", "published\r\n");
    Run({"--moderate"});
    const Answer answer = Exchange(port, Post("name=Held&e-mail=h&comment=wait&send=OK"));
    EXPECT_NE(answer.bytes.find(kThanks), std::string::npos);
    // The visitor is thanked but may not see the entry on the page, since it is still waiting.
    EXPECT_EQ(answer.bytes.find("Held"), std::string::npos);
    // The line stands above the entries.
    EXPECT_LT(answer.bytes.find(kThanks), answer.bytes.find("published"));
    EXPECT_EQ(Store("guestbook.ini"), "published\r\n");
    EXPECT_NE(Store("guestbook-held.ini").find("Name:</u></b>&nbsp;&nbsp;Held&nbsp;"),
              std::string::npos);
    // The first line break is also the last two bytes of the store, so exactly one line was held.
    EXPECT_EQ(Store("guestbook-held.ini").find("\r\n"), Store("guestbook-held.ini").size() - 2);
    // The held store is the program's own and is never served, whatever its name says.
    std::filesystem::create_symlink(app / "guestbook-held.ini", root / "held.html");
    // The link gives the held store a harmless name inside the served root, so a check of the
    // requested name alone would let it through.
    EXPECT_EQ(Exchange(port, "GET /held.html HTTP/1.0\r\n\r\n").bytes.find("Held"),
              std::string::npos);
    // A plain request for the page carries no thanks.
    EXPECT_EQ(Exchange(port, "GET /guestbook.html HTTP/1.0\r\n\r\n").bytes.find(kThanks),
              std::string::npos);
}

TEST_F(QvServeGuestbook, AFilledHoneypotStoresNothingYetAnswersThePage) {
    Run({});
    // The trap is the field `website` with a value. The rows show that case and position do not
    // matter, that an empty value is let through, and that `websites` is another field.
    struct Row {
        const char* name;
        std::string form;
        bool stored;
    } rows[] = {
        {"filled", "name=Bot&website=http%3A%2F%2Fspam&e-mail=b&comment=buy&send=OK", false},
        {"filled last", "name=Bot&e-mail=b&comment=buy&send=OK&WebSite=x", false},
        {"left empty", "name=Ann&website=&e-mail=a&comment=hi&send=OK", true},
        {"no such field", "name=Bob&e-mail=b&comment=hi&send=OK", true},
        {"a longer name", "name=Cy&websites=x&e-mail=c&comment=hi&send=OK", true},
    };
    // One server takes all the rows, so the store grows: the expected line counts after each row
    // are 0, 0, 1, 2 and 3.
    std::size_t stored = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Answer answer = Exchange(port, Post(row.form));
        // A caught sender gets the usual page, so the answer does not give the trap away.
        EXPECT_NE(answer.bytes.find("<title>Guestbook</title>"), std::string::npos);
        if (row.stored) ++stored;
        const std::string store = Store("guestbook.ini");
        EXPECT_EQ(static_cast<std::size_t>(std::count(store.begin(), store.end(), '\n')), stored);
        EXPECT_EQ(store.find("Bot"), std::string::npos);
    }
}

TEST_F(QvServeGuestbook, IntervalStoresOneEntryPerAddress) {
    Run({"--guestbook-interval", "60"});
    // The second post comes from the same address well within the 60 seconds and is dropped. The
    // third comes from another address and has an interval of its own.
    const struct {
        const char* source;
        const char* name;
    } posts[] = {{"127.0.0.1", "First"}, {"127.0.0.1", "Again"}, {"127.0.0.2", "Other"}};
    for (const auto& post : posts) {
        const Answer answer = ExchangeFrom(
            post.source, port, Post(std::string("name=") + post.name + "&e-mail=e&comment=c&x=1"));
        // The dropped post is answered with the page as well, so only the store shows the
        // difference.
        EXPECT_NE(answer.bytes.find("<title>Guestbook</title>"), std::string::npos) << post.name;
    }
    const std::string store = Store("guestbook.ini");
    EXPECT_NE(store.find("First"), std::string::npos);
    EXPECT_EQ(store.find("Again"), std::string::npos);
    EXPECT_NE(store.find("Other"), std::string::npos);
}

TEST_F(QvServeGuestbook, BlockFileReportsBadLinesAndNeverLocksOutLoopback) {
    WriteFile(root / "index.html", "home");
    const std::string rules = app / "rules.txt";
    WriteFile(rules,
              "# addresses of the spam run\r\n"
              "192.0.2.7   # one address\r\n"
              "10.0.0.0/8\r\n"
              "2001:db8::/32\r\n"
              "not an address\r\n"
              "127.0.0.0/30\r\n");
    Run({"--block-file", rules});
    EXPECT_EQ(Exchange(port, "GET / HTTP/1.0\r\n\r\n").bytes, "home\r\n");
    EXPECT_TRUE(child->WaitForLine(
        "message: rules.txt line 5 \"not an address\" ignored, not an address or a range.", 5s,
        true));
    EXPECT_TRUE(child->WaitForLine(
        "message: rules.txt line 6 \"127.0.0.0/30\" not applied, it covers loopback.", 5s, true));
    // Each is reported once, however many clients come.
    EXPECT_EQ(Exchange(port, "GET / HTTP/1.0\r\n\r\n").bytes, "home\r\n");
    child->Signal(SIGTERM);
    EXPECT_EQ(child->Wait(), 0);
    // The process has ended, so its error output is complete: two lines mean that the second
    // request reported nothing again.
    EXPECT_EQ(child->StderrLines().size(), 2u);
    // The server has already been waited for, and without the reset `TearDown` would signal and
    // wait for it once more.
    child.reset();
}

// The interval takes 0 to a day, past the port's bound of 65535 too; anything else is the usage.
TEST_F(QvServeGuestbook, TakesAnIntervalUpToADayAndRejectsTheRest) {
    // The bound is 24 * 60 * 60 = 86400, so 86401 is the first value refused. The number of twenty
    // nines does not fit in 64 bits and must be refused rather than wrapped or cut to the bound.
    const struct {
        const char* name;
        std::vector<std::string> flags;
        bool accepted;
    } rows[] = {
        {"off", {"--guestbook-interval", "0"}, true},
        {"past the port's bound", {"--guestbook-interval", "65536"}, true},
        {"a day", {"--guestbook-interval", "86400"}, true},
        {"past a day", {"--guestbook-interval", "86401"}, false},
        {"negative", {"--guestbook-interval", "-1"}, false},
        {"not a number", {"--guestbook-interval", "x"}, false},
        {"digits and junk", {"--guestbook-interval", "60s"}, false},
        {"empty", {"--guestbook-interval", ""}, false},
        {"far past a day", {"--guestbook-interval", "99999999999999999999"}, false},
        {"no value", {"--guestbook-interval"}, false},
        {"no block file", {"--block-file"}, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> arguments = {"--port",    "0",        "--root",
                                              root.path(), "--appdir", app.path()};
        arguments.insert(arguments.end(), row.flags.begin(), row.flags.end());
        // The process is started without `Run`, which asserts a port that a refused command line
        // never reports. `child` stays empty, so `TearDown` has nothing to stop.
        ChildProcess run(QV_SERVE_PATH, arguments);
        if (row.accepted) {
            EXPECT_TRUE(run.WaitForLine("listening on "));
            run.Signal(SIGTERM);
            EXPECT_EQ(run.Wait(), 0);
        } else {
            // A refused command line ends the process by itself with status 2, without a signal.
            EXPECT_EQ(run.Wait(), 2);
            EXPECT_TRUE(run.WaitForLine("usage: qv-serve", 1s, true));
        }
    }
}

}  // namespace
}  // namespace qv::test
