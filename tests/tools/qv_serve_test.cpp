// The headless runner as a process: its output, its signals, its exit status and its memory.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <regex>

#include "tests/kit/child_process.h"
#include "tests/kit/loopback_client.h"
#include "tests/kit/temp_dir.h"

namespace qv::test {
namespace {

// Runs the qv-serve binary as a child process against two temporary directories and checks it from
// outside. A typical test builds a command line with Arguments, starts the child and waits in
// ListeningPort for the printed port, which also tells that the server is up. It then talks to
// that port over loopback, sends SIGTERM and waits for exit status 0. Tests of a refused start
// skip the exchange and compare exit status and standard error instead. Complete output and stored
// files are read after Wait, when the process can add nothing more.
class QvServe : public ::testing::Test {
  protected:
    // Port 0 lets the system choose a free port. The port value must stay at index 1, because
    // several tests overwrite it there, and the flags go last, so a trailing option can be left
    // without its value.
    std::vector<std::string> Arguments(std::vector<std::string> flags = {}) const {
        std::vector<std::string> arguments = {"--port",    "0",        "--root",
                                              root.path(), "--appdir", app.path()};
        arguments.insert(arguments.end(), flags.begin(), flags.end());
        return arguments;
    }
    // The port the runner printed, or 0.
    static int ListeningPort(ChildProcess& child) {
        // "listening on " is 13 characters long, so "listening on 40123" gives 40123. The runner
        // prints this line after its signal watchers are in place, so a test may signal as soon as
        // it has the port.
        const auto line = child.WaitForLine("listening on ");
        return line ? std::stoi(line->substr(13)) : 0;
    }
    TempDir root;
    TempDir app;
};

TEST_F(QvServe, ServesPrintsTheListAndStopsOnEitherSignal) {
    WriteFile(root / "index.html", "home $IP");
    // Each signal ends the process, so each needs a child of its own.
    for (const int signal_number : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal_number);
        ChildProcess child(QV_SERVE_PATH, Arguments());
        ASSERT_TRUE(child.started());
        const int port = ListeningPort(child);
        ASSERT_GT(port, 0);
        const Answer answer = Exchange(port, "GET / HTTP/1.0\r\n\r\n");
        // rfind with position 0 is a prefix test: it gives 0 on a match at the start and npos
        // otherwise.
        EXPECT_EQ(answer.bytes.rfind("home ", 0), 0u);
        EXPECT_EQ(answer.bytes.find("$IP"), std::string::npos);
        // The runner holds list lines back for a few milliseconds to print them in batches, so
        // they are waited for rather than expected at once.
        EXPECT_TRUE(child.WaitForLine("list: 127.0.0.1 Connected"));
        EXPECT_TRUE(child.WaitForLine("list: Requested: /"));
        child.Signal(signal_number);
        EXPECT_EQ(child.Wait(), 0);
    }
}

// Control bytes in a target reach the terminal as escapes, never as line ends or sequences.
TEST_F(QvServe, ListLinesShowControlBytesOfTheTargetEscaped) {
    ChildProcess child(QV_SERVE_PATH, Arguments());
    const int port = ListeningPort(child);
    ASSERT_GT(port, 0);
    // The lone CR and the lone LF are part of the target; only the CR LF pair after the version
    // ends the request line. Each control byte should come out as a percent sign and two hex
    // digits, so 0x1B becomes %1B.
    Exchange(port, "GET /a\x1b[2J\x1b]0;title\x07\rX\nY\x7F\x01\x9d HTTP/1.0\r\n\r\n");
    EXPECT_TRUE(child.WaitForLine("list: Requested: /a%1B[2J%1B]0;title%07%0DX%0AY%7F%01%9D"));
    child.Signal(SIGTERM);
    EXPECT_EQ(child.Wait(), 0);
    // Wait came first, so this covers the final flush as well.
    for (const std::string& line : child.StdoutLines()) {
        // Neither a C0 control nor a C1 control in its UTF-8 form (0xC2 0x80 to 0xC2 0x9F).
        EXPECT_EQ(std::count_if(line.begin(), line.end(),
                                [](char c) { return static_cast<unsigned char>(c) < 0x20; }),
                  0)
            << line;
        // 0x9D is the one C1 byte sent above, so only its UTF-8 form is looked for.
        EXPECT_EQ(line.find("\xC2\x9D"), std::string::npos) << line;
    }
}

TEST_F(QvServe, AFailedStartPrintsTheMessageAndExitsWithOne) {
    ChildProcess holder(QV_SERVE_PATH, Arguments());
    const int port = ListeningPort(holder);
    ASSERT_GT(port, 0);
    std::vector<std::string> arguments = Arguments();
    // Index 1 is the value of --port, now a port that the first child is listening on.
    arguments[1] = std::to_string(port);
    ChildProcess child(QV_SERVE_PATH, arguments);
    EXPECT_EQ(child.Wait(), 1);
    EXPECT_TRUE(child.WaitForLine("message: Error on loading winsock.", 1s, true));
    // Messages go to standard error, and neither the port line nor a list line may appear for a
    // server that never started.
    EXPECT_TRUE(child.StdoutLines().empty());
}

TEST_F(QvServe, AnAddressThatIsNoDottedIpv4GivesTheUsage) {
    // In turn: three parts only, a part above 255, a name, an IPv6 address and an empty value.
    for (const char* address : {"192.168.1", "192.168.1.300", "host", "::1", ""}) {
        SCOPED_TRACE(address);
        ChildProcess child(QV_SERVE_PATH, Arguments({"--address", address}));
        EXPECT_EQ(child.Wait(), 2);
        EXPECT_TRUE(child.WaitForLine("usage: qv-serve", 1s, true));
    }
    // As the last argument, --address has no value to take and is refused like an unknown option.
    ChildProcess missing(QV_SERVE_PATH, Arguments({"--address"}));
    EXPECT_EQ(missing.Wait(), 2);
    // A valid address that no interface holds starts all the same.
    ChildProcess valid(QV_SERVE_PATH, Arguments({"--address", "192.0.2.1"}));
    EXPECT_GT(ListeningPort(valid), 0);
    valid.Signal(SIGTERM);
    EXPECT_EQ(valid.Wait(), 0);
}

TEST_F(QvServe, APortInUseNamesItsHolderOnTheDetailLine) {
    ChildProcess holder(QV_SERVE_PATH, Arguments());
    const int port = ListeningPort(holder);
    ASSERT_GT(port, 0);
    std::vector<std::string> arguments = Arguments();
    arguments[1] = std::to_string(port);
    ChildProcess child(QV_SERVE_PATH, arguments);
    EXPECT_EQ(child.Wait(), 1);
    // The process number must be that of the first child, which still runs, and not of the one
    // that failed.
    EXPECT_TRUE(child.WaitForLine("detail: Port " + std::to_string(port) +
                                      " is in use by qv-serve (process " +
                                      std::to_string(holder.pid()) + ").",
                                  1s, true));
}

// Inside a network namespace of its own, with every capability dropped (even as root), the
// runner may not bind port 80 and says how to grant it.
TEST_F(QvServe, APrivilegedPortSaysWhatItNeedsOnTheDetailLine) {
    // Creating a network namespace needs root; for other users -r first maps them to root in a new
    // user namespace. With an empty bounding set, even user 0 gains no capabilities when setpriv
    // executes the runner.
    std::vector<std::string> arguments = {geteuid() == 0 ? "-n" : "-rn", "/usr/bin/setpriv",
                                          "--bounding-set=-all", QV_SERVE_PATH};
    std::vector<std::string> serve = Arguments();
    serve[1] = "80";
    arguments.insert(arguments.end(), serve.begin(), serve.end());
    ChildProcess child("/usr/bin/unshare", arguments);
    ASSERT_TRUE(child.started());
    const std::optional<int> status = child.Wait();
    const auto detail = child.WaitForLine("detail: ", 1s, true);
    // Status 1 alone doesn't show that the runner was reached, since unshare can fail with it too;
    // the detail line does. A missing status also compares unequal to 1 and skips the test.
    if (status != 1 || !detail) {
        GTEST_SKIP() << "no private network namespace here (unshare or setpriv refused)";
    }
    EXPECT_TRUE(child.WaitForLine("message: Error on loading winsock.", 1s, true));
    EXPECT_EQ(detail->rfind("detail: Port 80 needs a privilege on Linux. ", 0), 0u) << *detail;
    EXPECT_NE(detail->find("cap_net_bind_service"), std::string::npos);
}

TEST_F(QvServe, ClosedRefusesEveryClient) {
    // The page exists, so an empty answer can't be put down to a missing file.
    WriteFile(root / "index.html", "home");
    ChildProcess child(QV_SERVE_PATH, Arguments({"--closed"}));
    const int port = ListeningPort(child);
    ASSERT_GT(port, 0);
    const Answer answer = Exchange(port, "GET / HTTP/1.0\r\n\r\n", 5s);
    // No timeout together with no bytes means that the connection was ended, not left hanging.
    EXPECT_FALSE(answer.timed_out);
    EXPECT_TRUE(answer.bytes.empty());
    child.Signal(SIGTERM);
    EXPECT_EQ(child.Wait(), 0);
    for (const auto& line : child.StdoutLines())
        EXPECT_EQ(line.rfind("list: ", 0), std::string::npos);
}

TEST_F(QvServe, HeadersAndListingFlagsSwitchOnStandardAnswers) {
    // The folder has no index page, so a listing is due, and the blank in the name shows whether
    // links are percent-encoded.
    WriteFile(root / "files/a b.txt", "x");
    ChildProcess child(QV_SERVE_PATH, Arguments({"--headers", "--listing"}));
    const int port = ListeningPort(child);
    ASSERT_GT(port, 0);
    const Answer answer = Exchange(port, "GET /files/ HTTP/1.1\r\n\r\n");
    EXPECT_EQ(answer.bytes.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer.bytes;
    EXPECT_NE(answer.bytes.find("href=\"a%20b.txt\""), std::string::npos);
    child.Signal(SIGTERM);
    EXPECT_EQ(child.Wait(), 0);
}

// As the program fills it off port 80: the address and the port listened on, also one the system
// chose; the answers stay without headers.
TEST_F(QvServe, IpWithPortFillsIpWithTheAddressAndThePortListenedOn) {
    WriteFile(root / "index.html", "at $ip.");
    for (const bool with_port : {false, true}) {
        SCOPED_TRACE(with_port);
        std::vector<std::string> flags = {"--guestbook"};
        if (with_port) flags.push_back("--ip-with-port");
        ChildProcess child(QV_SERVE_PATH, Arguments(flags));
        const int port = ListeningPort(child);
        ASSERT_GT(port, 0);
        const std::string suffix = with_port ? ":" + std::to_string(port) : "";
        const std::regex page("at \\d+\\.\\d+\\.\\d+\\.\\d+" + suffix + "\\.\r\n");
        const std::string answer = Exchange(port, "GET / HTTP/1.0\r\n\r\n").bytes;
        EXPECT_TRUE(std::regex_match(answer, page)) << answer;
        const std::string book = Exchange(port, "GET /guestbook.html HTTP/1.0\r\n\r\n").bytes;
        // The link sits inside a larger page, hence a search instead of a full match.
        EXPECT_TRUE(std::regex_search(book, std::regex("href=\"http://\\d+\\.\\d+\\.\\d+\\.\\d+" +
                                                       suffix + "/addguest.html\"")))
            << book;
        child.Signal(SIGTERM);
        EXPECT_EQ(child.Wait(), 0);
    }
}

TEST_F(QvServe, OptionFlagsKeepTheStoresInTheApplicationDirectory) {
    WriteFile(root / "index.html", "Visits:$counter");
    ChildProcess child(QV_SERVE_PATH, Arguments({"--logging", "--counter", "--guestbook"}));
    const int port = ListeningPort(child);
    ASSERT_GT(port, 0);
    // The template has no blank after the colon; it comes with the counter's value.
    EXPECT_EQ(Exchange(port, "GET / HTTP/1.0\r\n\r\n").bytes, "Visits: 1\r\n");
    const std::string form = "name=A&e-mail=b&comment=c&send=OK";
    const Answer guestbook = Exchange(port, "POST /guestbook.cgi HTTP/1.0\r\nContent-Length: " +
                                                std::to_string(form.size()) + "\r\n\r\n" + form);
    EXPECT_NE(guestbook.bytes.find("<title>Guestbook</title>"), std::string::npos);
    child.Signal(SIGTERM);
    EXPECT_EQ(child.Wait(), 0);
    // Still 1 after the guestbook post, so only the page with the counter was counted.
    EXPECT_EQ(ReadFile(app / "counter.ini"), " 1 \r\n");
    EXPECT_NE(ReadFile(app / "guestbook.ini").find("Name:</u></b>&nbsp;&nbsp;A&nbsp;"),
              std::string::npos);
    const std::string log = ReadFile(app / "Log.log");
    EXPECT_NE(log.find("; requested page: /\r\n"), std::string::npos);
    EXPECT_NE(log.find("; requested page: /guestbook.cgi\r\n"), std::string::npos);
}

TEST_F(QvServe, RejectsIncompleteOrUnknownArguments) {
    // In turn: nothing at all, no --appdir, a port that is no number, a port above 65535, and a
    // complete command line spoilt only by an unknown flag.
    const std::vector<std::vector<std::string>> rows = {
        {},
        {"--port", "0", "--root", root.path()},
        {"--port", "x", "--root", root.path(), "--appdir", app.path()},
        {"--port", "70000", "--root", root.path(), "--appdir", app.path()},
        Arguments({"--verbose"}),
    };
    for (const auto& arguments : rows) {
        ChildProcess child(QV_SERVE_PATH, arguments);
        EXPECT_EQ(child.Wait(), 2);
        EXPECT_TRUE(child.WaitForLine("usage: qv-serve", 1s, true));
    }
}

TEST_F(QvServe, StreamsA64MiBFileWithoutHoldingIt) {
    std::string large(std::size_t{64} * 1024 * 1024, '\0');
    // The fixed seed gives the same bytes in every run, and random content exposes a block that is
    // lost, repeated or out of place.
    std::mt19937_64 generator(7);
    for (std::size_t i = 0; i + 8 <= large.size(); i += 8) {
        const std::uint64_t word = generator();
        std::memcpy(large.data() + i, &word, 8);
    }
    WriteFile(root / "large.bin", large);
    WriteFile(root / "index.html", "home");
    ChildProcess child(QV_SERVE_PATH, Arguments());
    const int port = ListeningPort(child);
    ASSERT_GT(port, 0);
    // A small request first, so that memory taken once for serving is already in the baseline.
    Exchange(port, "GET / HTTP/1.0\r\n\r\n");
    const long before = ResidentKiB(child.pid());
    ASSERT_GT(before, 0);

    const Answer answer = Exchange(port, "GET /large.bin HTTP/1.0\r\n\r\n", 60s);
    EXPECT_TRUE(answer.orderly_close);
    // Compared inside EXPECT_TRUE so that a mismatch prints the size and not 64 MiB of bytes.
    EXPECT_TRUE(answer.bytes == large) << "received " << answer.bytes.size() << " bytes";
    // VmHWM is the kernel's peak resident size, which also catches a buffer already freed. It must
    // be read while the process lives.
    const long peak = ResidentKiB(child.pid(), "VmHWM:");
    // The limit is 8 MiB, an eighth of the file, so holding the whole file would exceed it.
    EXPECT_LT(peak - before, 8 * 1024) << "resident memory grew from " << before << " KiB";
    child.Signal(SIGTERM);
    EXPECT_EQ(child.Wait(), 0);
}

}  // namespace
}  // namespace qv::test
