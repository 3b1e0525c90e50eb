// Answers off port 80 as browsers need them there: headers whatever the option holds, and `$ip`
// with the port, each where the seams ask for it.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "tests/kit/loopback_client.h"
#include "tests/kit/requests.h"
#include "tests/kit/server_harness.h"

namespace qv::test {
namespace {

constexpr const char* kAddress = "192.0.2.47";

struct Rules {
    bool headers_off_port_80;
    bool ip_with_port;
};

// A server on a free port (never 80) with the rules of `rules`, Guestbook and Listing on, and
// the Headers option off.
class OffPort80 : public ::testing::Test {
  protected:
    void Start(Rules rules) {
        ServerSeams seams = TestSeams();
        seams.headers_off_port_80 = rules.headers_off_port_80;
        seams.ip_with_port = rules.ip_with_port;
        h = std::make_unique<ServerHarness>(seams);
        WriteFile(h->root / "index.html", "at $ip, $IP");
        WriteFile(h->root / "bare/file.txt", "in bare");
        h->options.Guestbook = 1;
        h->options.Listing = 1;
        h->server->sckWS().SetLocalInterfaces(SingleInterface(kAddress));
        ASSERT_TRUE(h->Start());
    }
    std::string Ask(const std::string& request) { return h->Get(request).bytes; }
    // The head first and the form data a moment later, as a browser may send them.
    std::string AskInTwo(const std::string& head, const std::string& form) {
        const int port = h->port();
        return h->WithClient([port, head, form] {
            const int fd = ConnectLoopback(port);
            SendAll(fd, head);
            std::this_thread::sleep_for(100ms);
            SendAll(fd, form);
            return ReadUntilClose(fd).bytes;
        });
    }

    std::unique_ptr<ServerHarness> h;
};

TEST_F(OffPort80, HeadersAndTheAddressWithThePortGoWhereTheSeamsAskForThem) {
    const struct {
        const char* name;
        Rules rules;
        bool head;
        bool port_in_ip;
    } rows[] = {
        {"the runner's defaults", {false, false}, false, false},
        {"the desktop program", {true, true}, true, true},
        {"the runner's --ip-with-port", {false, true}, false, true},
        {"headers alone", {true, false}, true, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Start(row.rules);
        const std::string port = std::to_string(h->port());
        ASSERT_NE(port, "80");
        const std::string ip = row.port_in_ip ? std::string(kAddress) + ":" + port : kAddress;
        const std::string head = row.head ? "HTTP/1.0 200 OK\r\n" : "";
        EXPECT_EQ(h->server->HeadersForced(), row.rules.headers_off_port_80);

        const std::string page = Ask("GET / HTTP/1.0\r\n\r\n");
        EXPECT_EQ(page.rfind(head, 0), 0u) << page;
        const std::string filled = std::string("at ").append(ip).append(", ").append(ip);
        EXPECT_NE(page.find(filled + "\r\n"), std::string::npos) << page;

        // The guestbook's own links lead back to the port the page came from.
        const std::string book = Ask("GET /guestbook.html HTTP/1.0\r\n\r\n");
        EXPECT_EQ(book.rfind(head, 0), 0u) << book;
        EXPECT_NE(book.find("<a href=\"http://" + ip + "/index.html\">"), std::string::npos);
        EXPECT_NE(book.find("<a href=\"http://" + ip + "/addguest.html\">"), std::string::npos);

        // A submission whose name only the headers' reading finds (a query after it) waits for
        // its form data and is stored where headers are forced.
        const std::string form = "name=N&e-mail=e&comment=c&send=OK";
        const std::string post = Post("/GUESTBOOK.CGI?from=form", form);
        const std::string answer = AskInTwo(post.substr(0, post.size() - form.size()), form);
        EXPECT_EQ(answer.find("Name:</u></b>&nbsp;&nbsp;N&nbsp;") != std::string::npos,
                  row.rules.headers_off_port_80)
            << answer;

        // Listings follow their option as with headers on.
        const std::string listing = Ask("GET /bare/ HTTP/1.0\r\n\r\n");
        EXPECT_EQ(listing.find("file.txt") != std::string::npos, row.rules.headers_off_port_80)
            << listing;

        h->server->StopServer();
        EXPECT_FALSE(h->server->HeadersForced());
        h.reset();
    }
}

}  // namespace
}  // namespace qv::test
