// Tests of the reasons of a failed start and of finding the process that holds a port.
#include "host/start_failure.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "support/unique_fd.h"
#include "tests/kit/child_process.h"
#include "tests/kit/server_harness.h"

namespace qv::test {
namespace {

// A listening socket of this process on a port the system picks, on IPv4 or IPv6 loopback.
class OwnListener {
  public:
    // Failure is not reported here: port() stays 0 when a step fails, so a test must check it
    // before relying on the listener.
    explicit OwnListener(int family) : fd_(socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_storage address{};
        socklen_t length = 0;
        if (family == AF_INET) {
            auto* in4 = reinterpret_cast<sockaddr_in*>(&address);
            in4->sin_family = AF_INET;
            in4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            length = sizeof(sockaddr_in);
        } else {
            auto* in6 = reinterpret_cast<sockaddr_in6*>(&address);
            in6->sin6_family = AF_INET6;
            in6->sin6_addr = in6addr_loopback;
            length = sizeof(sockaddr_in6);
        }
        // The port in the zeroed address is 0, which asks the system for a free one. Only
        // getsockname tells which it chose, so it comes after the bind and overwrites the same
        // address.
        if (bind(fd_.Get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            listen(fd_.Get(), 1) != 0 ||
            getsockname(fd_.Get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            return;
        }
        // Both address families keep the port in network byte order.
        port_ = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&address)->sin_port
                                        : reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
    }
    int port() const { return port_; }

  private:
    UniqueFd fd_;
    // Stays 0 until the socket is bound, listening and its port is known.
    int port_ = 0;
};

TEST(StartFailure, ReasonsNameThePortAndWhatToDo) {
    const PortHolder nginx{1234, "nginx"};
    struct Row {
        const char* name;
        int error;
        int port;
        std::optional<PortHolder> holder;
        StartFailure::Kind kind;
        std::string reason;
    };
    // Errors are negative errno values. EACCES counts as a missing privilege up to port 1023; from
    // 1024 on the same error has some other cause, and the reason is the system's own text.
    const Row rows[] = {
        {"privileged port", -EACCES, 80, std::nullopt, StartFailure::Kind::kPrivilege,
         "Port 80 needs a privilege on Linux."},
        {"highest privileged port", -EACCES, 1023, std::nullopt, StartFailure::Kind::kPrivilege,
         "Port 1023 needs a privilege on Linux."},
        {"refused above 1023", -EACCES, 1024, std::nullopt, StartFailure::Kind::kOther,
         std::strerror(EACCES)},
        {"in use, holder seen", -EADDRINUSE, 80, nginx, StartFailure::Kind::kInUse,
         "Port 80 is in use by nginx (process 1234)."},
        {"in use, holder hidden", -EADDRINUSE, 8080, std::nullopt, StartFailure::Kind::kInUse,
         "Port 8080 is in use by another program."},
        {"other reason", -EADDRNOTAVAIL, 80, std::nullopt, StartFailure::Kind::kOther,
         std::strerror(EADDRNOTAVAIL)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const StartFailure failure = DescribeListenFailure(row.error, row.port, row.holder);
        EXPECT_EQ(failure.kind, row.kind);
        EXPECT_EQ(failure.port, row.port);
        EXPECT_EQ(failure.reason, row.reason);
        // A result of 0 from rfind with start 0 means that the advice begins with the reason, so
        // the advice can be shown alone.
        EXPECT_EQ(failure.advice.rfind(row.reason, 0), 0u);
    }
    EXPECT_NE(DescribeListenFailure(-EACCES, 80, std::nullopt).advice.find("cap_net_bind_service"),
              std::string::npos);
}

TEST(FindPortHolder, FindsThisProcessBehindItsOwnListener) {
    for (const int family : {AF_INET, AF_INET6}) {
        SCOPED_TRACE(family == AF_INET ? "IPv4" : "IPv6");
        const OwnListener listener(family);
        // A machine without IPv6 loopback leaves the port at 0. The skip ends the test, but IPv4
        // comes first in the list and has been checked by then.
        if (family == AF_INET6 && listener.port() == 0) GTEST_SKIP() << "no IPv6 loopback";
        ASSERT_GT(listener.port(), 0);
        const std::optional<PortHolder> holder = FindPortHolder(listener.port());
        ASSERT_TRUE(holder);
        // The listener belongs to the test itself, so the expected holder is known exactly: this
        // process's id and command name.
        EXPECT_EQ(holder->pid, getpid());
        EXPECT_EQ(holder->name, OwnCommandName());
    }
}

TEST(FindPortHolder, FindsNobodyOnAFreePortOrWithoutTheTables) {
    int free_port = 0;
    {
        // The inner block closes the listener, which leaves a port number that was valid a moment
        // ago and that nobody listens on now.
        const OwnListener gone(AF_INET);
        free_port = gone.port();
    }
    ASSERT_GT(free_port, 0);
    EXPECT_FALSE(FindPortHolder(free_port));
    const OwnListener listener(AF_INET);
    // The port does have a holder this time, so an empty result can only come from the directory
    // that does not exist: unreadable tables mean an unknown holder, not an error.
    EXPECT_FALSE(FindPortHolder(listener.port(), "/nonexistent"));
}

TEST(StartServer, OnAPortInUseNamesTheHolder) {
    const OwnListener listener(AF_INET);
    ASSERT_GT(listener.port(), 0);
    ServerSeams seams = TestSeams();
    // The server is told to use the port that the listener already holds, so its own attempt to
    // listen must fail.
    seams.listen_port = listener.port();
    ServerHarness h(seams);
    EXPECT_FALSE(h.Start());
    // Exactly one message may be shown for the failed start. Its text has to begin with the full
    // reason, with the holder's name and process id; what follows the reason is left open.
    ASSERT_EQ(h.display.messages.size(), 1u);
    EXPECT_EQ(h.display.messages[0].first, "Error on loading winsock.");
    EXPECT_EQ(h.display.messages[0].second.rfind("Port " + std::to_string(listener.port()) +
                                                     " is in use by " + OwnCommandName() +
                                                     " (process " + std::to_string(getpid()) + ").",
                                                 0),
              0u)
        << h.display.messages[0].second;
}

TEST(FreePortFrom, SkipsAPortThatIsTaken) {
    const OwnListener listener(AF_INET);
    ASSERT_GT(listener.port(), 0);
    // The listener holds 127.0.0.1 only, which a bind to all interfaces collides with.
    EXPECT_NE(FreePortFrom(listener.port()), listener.port());
}

}  // namespace
}  // namespace qv::test
