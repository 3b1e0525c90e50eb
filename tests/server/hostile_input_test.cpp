// Hostile and broken clients, escapes from the server directory and failing stores: the server
// answers what the rules give or nothing, loses nothing and keeps serving everyone else.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <thread>

#include "server/answer/html_data.h"
#include "support/store_file.h"
#include "tests/kit/requests.h"
#include "tests/kit/server_harness.h"

namespace qv::test {
namespace {

// Counts the entries of /proc/self/fd. The result also includes ".", ".." and the descriptor that
// opendir itself holds, so it is a fixed amount above the real number. That makes it fit for
// comparing two calls, not for use as an absolute count. If the directory can't be opened the
// result is 0.
int OpenDescriptors() {
    int count = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (readdir(dir) != nullptr) ++count;
        closedir(dir);
    }
    return count;
}

// Cuts the waits for a request, for a stalled send and for a lingering close to 300 ms each. The
// tests below time their sleeps and waits against these values, so raising one means checking them
// too.
ServerSeams ShortLimits() {
    ServerSeams seams = TestSeams();
    seams.request_timeout_ms = 300;
    seams.socket_limits.send_stall_ms = 300;
    seams.socket_limits.close_linger_ms = 300;
    return seams;
}

class Hostile : public ::testing::Test {
  protected:
    void SetUp() override {
        WriteFile(h.root / "index.html", "home");
        ASSERT_TRUE(h.Start());
        // The first request opens the server directory, which then stays open.
        h.Get(Get("/"));
        // The connection of that first request must be gone before descriptors are counted.
        // Otherwise its socket would be part of the baseline and every later comparison would be
        // off by one.
        ASSERT_TRUE(h.RunUntil([&] { return h.server->sckWS().OpenConnections() == 0; }));
        descriptors_before = OpenDescriptors();
    }
    // Every connection has ended, nothing is counted and no descriptor is left open.
    void ExpectAllSettled() {
        // Waits first, because connections cut off by a time-out end later than the client code
        // that caused them. Counting descriptors while a socket is still closing would report a
        // leak that isn't there.
        EXPECT_TRUE(h.RunUntil([&] {
            return h.server->sckWS().LoadedIndexes().empty() &&
                   h.server->sckWS().OpenConnections() == 0;
        }));
        EXPECT_EQ(h.state().ActiveRequests, 0);
        EXPECT_EQ(OpenDescriptors(), descriptors_before);
        // This request comes after the descriptor check, as its own connection may still be open
        // when the answer has arrived. It shows that the server still serves after whatever the
        // test did to it.
        EXPECT_EQ(h.Get(Get("/")).bytes, "home" + kCrLf);
    }
    ServerHarness h{ShortLimits()};
    int descriptors_before = 0;
};

TEST_F(Hostile, AbruptClientsNeverHoldUpOthers) {
    // Far more than a client with a tiny receive buffer takes in, so a client that doesn't read
    // leaves the server with bytes it can't send and brings the send stall limit into play.
    std::string large(std::size_t{10} * 1024 * 1024, 'L');
    WriteFile(h.root / "large.bin", large);
    const int port = h.port();
    // The client work blocks and sleeps, so it runs through WithClient with the port taken by
    // value. The answers are handed back and compared after it has returned.
    const auto others = h.WithClient([port] {
        const int reset_after_request = ConnectLoopback(port);
        SendAll(reset_after_request, Get("/index.html"));
        CloseWithReset(reset_after_request);
        close(ConnectLoopback(port));  // closes before sending anything
        const int half = ConnectLoopback(port);
        SendAll(half, "GET /ind");
        const int never_reads = ConnectLoopback(port);
        const int small = 4096;
        // A small receive buffer soon fills when nobody reads, and then the server's sending
        // stops. It is set before the request goes out, so it already applies when the file starts
        // to arrive.
        setsockopt(never_reads, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        SendAll(never_reads, Get("/large.bin"));
        // Everyone else is answered at once meanwhile.
        std::vector<std::string> answers;
        answers.reserve(5);
        for (int i = 0; i < 5; ++i) answers.push_back(Exchange(port, Get("/"), 2s).bytes);
        // Longer than the 300 ms request time-out, and longer than a send stall followed by a
        // linger, 600 ms together. The server therefore has to end both connections by itself
        // while the client still holds them open.
        std::this_thread::sleep_for(800ms);
        close(half);
        close(never_reads);
        return answers;
    });
    for (const auto& answer : others) EXPECT_EQ(answer, "home" + kCrLf);
    ExpectAllSettled();
}

TEST_F(Hostile, GarbageGetsTheAnswerOfTheRulesOrNone) {
    // The fixed seed yields the same bytes on each run, so a failure can be repeated. The cast
    // keeps the low byte of each 32-bit number.
    std::mt19937 generator(1);
    std::string random_bytes(4096, '\0');
    for (char& c : random_bytes) c = static_cast<char>(generator());
    std::string headers = "GET /index.html HTTP/1.1\r\n";
    // Each line takes 7 bytes plus the digits of its number, so the loop adds 108,890 bytes. The
    // request is well formed and names a page that exists, and its row still expects no answer
    // because of that amount.
    for (int i = 0; i < 10'000; ++i) headers += "X-" + std::to_string(i) + ": v\r\n";
    headers += "\r\n";
    const std::string not_found = BuildNotFoundPage() + kCrLf;
    // Rows with NUL bytes give the string length explicitly, since a plain literal would end at
    // the first NUL. "/index.html" is 11 bytes, and with the NUL and the x it makes 13.
    const struct {
        const char* name;
        std::string request;
        std::string answer;  // empty: no answer at all
    } rows[] = {
        {"random bytes", random_bytes, ""},
        {"a 10 MB request line", "GET /" + std::string(std::size_t{10} * 1024 * 1024, 'a'), ""},
        {"10,000 headers", headers, ""},
        {"NUL bytes in the target", Get(std::string("/index.html\0x", 13)), not_found},
        {"NUL bytes before the method", std::string("\0\0GET / HTTP/1.0\r\n\r\n", 20), ""},
        {"invalid Windows-1252 and UTF-8", Get("/\x81\x8d\xc3\x28\xf0\x28\x8c\x28.html"),
         not_found},
        {"a target of every byte value but space",
         [] {
             std::string target = "/";
             // Starts at 1, as NUL has a row of its own, and leaves out the space because it would
             // end the target. In rising order LF (10) comes before CR (13), so the target holds
             // both but no CR LF pair that would end the request line early.
             for (int b = 1; b < 256; ++b) {
                 if (b != ' ') target += static_cast<char>(b);
             }
             return Get(target);
         }(),
         not_found},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const Answer answer = h.Get(row.request, 5s);
        // An empty answer alone could also mean that the server is still waiting. Checking the
        // time-out as well tells a connection closed without an answer from one left hanging.
        EXPECT_FALSE(answer.timed_out);
        EXPECT_EQ(answer.bytes, row.answer);
        EXPECT_EQ(h.Get(Get("/")).bytes, "home" + kCrLf);
    }
    ExpectAllSettled();
}

TEST_F(Hostile, NothingOutsideTheDirectoryOrBesidesFilesIsServed) {
    TempDir outside;
    WriteFile(outside / "secret.html", "secret");
    WriteFile(h.root / "sub/page.html", "page");
    const auto root = std::filesystem::path(h.root.path());
    std::filesystem::create_symlink(outside / "secret.html", root / "out.html");
    std::filesystem::create_symlink("/etc/passwd", root / "passwd.html");
    std::filesystem::create_symlink("/dev/zero", root / "zero.html");
    std::filesystem::create_symlink(outside.path(), root / "outdir");
    // Opening a FIFO for reading blocks until a writer comes, and /dev/zero never ends. A server
    // that opened either like a normal file would hang, which the 2 s bound in the loop below
    // catches.
    ASSERT_EQ(mkfifo((root / "fifo.html").c_str(), 0644), 0);
    const bool root_user = geteuid() == 0;
    // Creating a device node takes root; major 1, minor 3 is the null device on Linux. Without the
    // node "/null.html" is simply missing, so the expected answer is the same and the target list
    // needs no condition.
    if (root_user) mknod((root / "null.html").c_str(), S_IFCHR | 0666, makedev(1, 3));
    // With the directory's own name, "/../<name>/index.html" leads back to a page that exists. If
    // the dots were followed the answer would be "home", so the test can't pass merely because the
    // path leads nowhere.
    const std::string name = std::filesystem::path(h.root.path()).filename().string();
    const std::string not_found = BuildNotFoundPage() + kCrLf;
    const std::vector<std::string> targets = {"/../" + name + "/index.html",
                                              "/sub/../index.html",
                                              "/sub/..",
                                              "/..",
                                              "/..\\index.html",
                                              "/sub\\..\\index.html",
                                              "/.\\index.html",
                                              "/%2e%2e/index.html",
                                              "/%2E%2E%2Findex.html",
                                              "/" + h.root.path() + "/index.html",
                                              "//etc/passwd",
                                              "/\\etc\\passwd",
                                              "/C:/index.html",
                                              "/out.html",
                                              "/passwd.html",
                                              "/zero.html",
                                              "/outdir/secret.html",
                                              "/fifo.html",
                                              "/null.html",
                                              "/sub/./page.html"};
    for (const std::string& target : targets) {
        SCOPED_TRACE(target);
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(h.Get(Get(target), 5s).bytes, not_found);
        EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
    }
    // The counterpart to the refusals: a backslash does work as a separator. So
    // "/sub\..\index.html" and its like are refused for their dots or their place, not for the
    // backslash alone.
    EXPECT_EQ(h.Get(Get("/sub\\page.html")).bytes, "page" + kCrLf);
    ExpectAllSettled();
}

// The connection list, which the window and the headless runner show, gets a target's control
// bytes as escapes, as the access log writes them.
TEST_F(Hostile, TheListShowsControlBytesOfTheTargetEscaped) {
    // The request made in SetUp has already left its lines in the list. They are cleared because
    // the whole list is compared below.
    h.display.list.clear();
    // CR and LF stand apart with an X between them, so they don't end the request line. 0x9B and
    // 0xFF are defined characters in Windows-1252 and are expected unchanged, unlike 0x9D and
    // 0x90.
    h.Get("GET /a\x1b[31mred\rX\nY\x7F\x01\x1f\x9d\x90\x9b\xff HTTP/1.0\r\n\r\n");
    // The undefined code page bytes 0x9D and 0x90 would reach a terminal as C1 controls.
    const std::vector<std::string> expected = {
        "127.0.0.1 Connected", "Requested: /a%1B[31mred%0DX%0AY%7F%01%1F%9D%90\x9b\xff"};
    EXPECT_EQ(h.display.list, expected);
}

// A client that announces form data and never sends it, keeping its side open, is answered from
// its head at once; only a guestbook submission waits for its form data.
TEST_F(Hostile, OnlyAGuestbookSubmissionWaitsForItsAnnouncedFormData) {
    // A real file under the script's name shows what happens with the guestbook off: the lower
    // case name is served as a plain file, while "/GUESTBOOK.CGI" matches no file on a
    // case-sensitive file system.
    WriteFile(h.root / "guestbook.cgi", "script");
    const std::string not_found = BuildNotFoundPage() + kCrLf;
    const std::string announced = "Content-Length: 10\r\n\r\n";
    const struct {
        const char* name;
        int guestbook;
        std::string head;
        std::string answer;
    } rows[] = {
        {"a get of the default page", 0, "GET / HTTP/1.0\r\n" + announced, "home" + kCrLf},
        {"a post of a page", 1, "POST /index.html HTTP/1.1\r\nHost: x\r\n" + announced,
         "home" + kCrLf},
        {"a post of a missing page", 1, "POST /nope.html HTTP/1.0\r\n" + announced, not_found},
        {"the script name with the guestbook off", 0,
         "POST /GUESTBOOK.CGI HTTP/1.0\r\n" + announced, not_found},
        {"the script name in lower case, guestbook off", 0,
         "POST /guestbook.cgi HTTP/1.0\r\n" + announced, "script" + kCrLf},
        {"the guestbook page", 1, "GET /guestbook.html HTTP/1.0\r\n" + announced, ""},
    };
    const int port = h.port();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        h.options.Guestbook = row.guestbook;
        // The wait for a whole request would end at its 300 ms bound, without an answer.
        const Answer answer = h.WithClient([&] {
            const int fd = ConnectLoopback(port);
            SendAll(fd, row.head);
            return ReadUntilClose(fd, 2s);
        });
        EXPECT_FALSE(answer.timed_out);
        // An empty answer in this table doesn't mean silence, as it does in the garbage test. It
        // marks the row whose page is recognised by its title instead of being compared in full.
        if (row.answer.empty()) {
            EXPECT_NE(answer.bytes.find("<title>Guestbook</title>"), std::string::npos);
        } else {
            EXPECT_EQ(answer.bytes, row.answer);
        }
    }
    // Several rows ran with the guestbook on and announced form data. None of them was a
    // submission, so no store may have been created.
    EXPECT_FALSE(Exists(h.app / "guestbook.ini"));

    // A submission, by either method the reader takes, waits for the form data that follows.
    h.options.Guestbook = 1;
    for (const char* method : {"POST", "GET"}) {
        SCOPED_TRACE(method);
        const std::string form = "name=Late&e-mail=l&comment=c&send=OK";
        const Answer answer = h.WithClient([&] {
            const int fd = ConnectLoopback(port);
            SendAll(fd, std::string(method) + " /GuestBook.Cgi HTTP/1.0\r\nContent-Length: " +
                            std::to_string(form.size()) + "\r\n\r\n");
            // The pause makes the form arrive apart from its head, yet well within the 300 ms
            // request time-out. An answer made from the head alone would lack the name.
            std::this_thread::sleep_for(50ms);
            SendAll(fd, form);
            return ReadUntilClose(fd, 2s);
        });
        EXPECT_NE(answer.bytes.find("Late&nbsp;"), std::string::npos);
    }
    const std::string store = ReadFile(h.app / "guestbook.ini");
    // The first and the last match differ only when the name is stored at least twice, once for
    // POST and once for GET. With one match or none both searches return the same position.
    EXPECT_NE(store.find("Late&nbsp;"), store.rfind("Late&nbsp;"));
    ExpectAllSettled();
}

TEST_F(Hostile, TwoHundredIdleConnectionsAreBoundedAndFreed) {
    const int port = h.port();
    std::vector<int> idle;
    h.WithClient([&] {
        for (int i = 0; i < 200; ++i) idle.push_back(ConnectLoopback(port));
        return 0;
    });
    // The one request of SetUp and these 200 make 201. Waiting for that number ensures that the
    // server has dealt with every connection before the active ones are counted.
    ASSERT_TRUE(h.RunUntil([&] { return h.state().ConnectionIndex == 201; }))
        << h.state().ConnectionIndex;
    // Of the 200 connections 99 are held and 101 were turned away. The count has to be read before
    // the 300 ms time-out begins to free the held ones.
    EXPECT_EQ(h.state().ActiveRequests, 99);
    // The excess was refused at once, and the time-out frees the waiting ones.
    EXPECT_TRUE(h.RunUntil([&] { return h.state().ActiveRequests == 0; }, 5s));
    EXPECT_EQ(h.Get(Get("/")).bytes, "home" + kCrLf);
    // The client sides stay open until here, so the drop to zero above came from the server's
    // time-out and not from clients leaving.
    for (int fd : idle) close(fd);
    ExpectAllSettled();
}

// Stores on a file system that is full or read-only: answers go on, old stores stay whole.
class FailingStores : public ::testing::Test {
  protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
        // The small file system covers the directory of the stores alone, so filling it leaves the
        // served pages untouched. It has to be mounted before the server starts, or the stores
        // would be written beneath it.
        if (mount("tmpfs", h.app.path().c_str(), "tmpfs", 0, "size=64k") != 0) {
            GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
        }
        mounted = true;
        h.options.Counter = 1;
        h.options.Guestbook = 1;
        h.options.Logging = 1;
        WriteFile(h.root / "index.html", "Visits:$counter");
        ASSERT_TRUE(h.Start());
        EXPECT_EQ(h.Get(Get("/")).bytes, "Visits: 1" + kCrLf);
        h.Get(GuestbookPost("name=A&e-mail=b&comment=c&send=OK"));
        // The stores as they stand after one visit and one entry. The tests compare against these
        // bytes to see whether a failed write has damaged them.
        counter = ReadFile(h.app / "counter.ini");
        guestbook = ReadFile(h.app / "guestbook.ini");
    }
    void TearDown() override {
        // GoogleTest calls TearDown even when SetUp has skipped the test, and then there is
        // nothing to unmount.
        if (!mounted) return;
        StopServerNow();
        // Detaches the mount at once even if something in it is still in use, where a plain
        // unmount would fail as busy. The harness outlives this call, so its directory is
        // uncovered again before it is destroyed.
        umount2(h.app.path().c_str(), MNT_DETACH);
    }
    void StopServerNow() { h.server->FlushCounter(); }
    // The expected count is a parameter because it may still advance on a full disk, while the
    // guestbook must equal its snapshot. A leftover "counter.ini.new" would show a replacement
    // that was begun and not cleaned up.
    void ExpectStoresWhole(const std::string& counted) {
        EXPECT_EQ(ReadFile(h.app / "counter.ini"), counted);
        EXPECT_EQ(ReadFile(h.app / "guestbook.ini"), guestbook);
        EXPECT_FALSE(std::filesystem::exists(h.app / "counter.ini.new"));
    }
    ServerHarness h;
    bool mounted = false;
    std::string counter, guestbook;
};

TEST_F(FailingStores, AFullDiskKeepsEveryStoreWhole) {
    // Fill the file system to its last byte.
    const int filler = open((h.app / "filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(filler, 0);
    const std::string block(4096, 'f');
    while (write(filler, block.data(), block.size()) > 0) {
    }
    // Whole blocks stop fitting first. Single bytes then use up whatever room is left.
    while (write(filler, block.data(), 1) > 0) {
    }
    close(filler);
    // Longer than a 4096 byte block, so the entry can't slip into unused room at the end of the
    // block that the guestbook file already has.
    const std::string long_comment(8192, 'c');
    // Each round asks for the counted page once. With the visit of SetUp that makes 1 + 3 = 4, the
    // count expected in the store at the end.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(h.Get(Get("/")).bytes.rfind("Visits: ", 0), 0u);
        const Answer answer =
            h.Get(GuestbookPost("name=B&e-mail=b&comment=" + long_comment + "&send=OK"));
        EXPECT_NE(answer.bytes.find("<title>Guestbook</title>"), std::string::npos);
    }
    h.server->FlushCounter();
    // The count takes no new space, so it goes on counting in the file it has.
    ExpectStoresWhole(" 4 \r\n");
}

TEST_F(FailingStores, AReadOnlyDirectoryKeepsEveryStoreWhole) {
    // The kernel refuses to make a file system read-only while a file in it is open for writing,
    // so this step also fails if a store is kept open that way between requests.
    ASSERT_EQ(mount(nullptr, h.app.path().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
    EXPECT_EQ(h.Get(Get("/")).bytes, "Visits: 2" + kCrLf);
    h.server->FlushCounter();
    // The store kept its old count, so the next request shows the same value again.
    EXPECT_EQ(h.Get(Get("/")).bytes, "Visits: 2" + kCrLf);
    h.Get(GuestbookPost("name=C&e-mail=c&comment=c&send=OK"));
    h.server->FlushCounter();
    ExpectStoresWhole(counter);
}

}  // namespace
}  // namespace qv::test
