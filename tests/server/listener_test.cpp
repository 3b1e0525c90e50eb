// The listener: the connection cap, the spare descriptor that refuses a connection when none is
// left, the cap the descriptor limit allows, and a listen that fails cleanly.
#include "server/net/listener.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "tests/kit/descriptors_taken.h"
#include "tests/kit/loopback_client.h"

namespace qv::test {
namespace {

// Waits until the client's connection has been closed by the server: end of stream or reset.
bool ClosedByServer(int fd) {
    // poll reports a hangup or an error even though only POLLIN is asked for. The read then tells
    // the cases apart: 0 is end of stream, -1 a reset, and 1 means data came and the connection
    // was still open. Five seconds without an event count as not closed.
    pollfd ready{fd, POLLIN, 0};
    if (poll(&ready, 1, 5000) != 1) return false;
    char byte = 0;
    return read(fd, &byte, 1) <= 0;
}

// Takes ownership of the sockets handed on, which keeps those connections open until it is
// destroyed. The sink holds `this`, so the object must stay in place while a batch is accepted.
struct Admitted {
    std::vector<UniqueFd> sockets;
    Listener::OnConnection Sink() {
        return
            [this](UniqueFd socket, const sockaddr_in&) { sockets.push_back(std::move(socket)); };
    }
};

TEST(Listener, PastTheCapAConnectionIsClosedAtOnceAndCounted) {
    // The inner block destroys the listener before the loop is closed. Close() succeeds only if no
    // handle is left open on the loop.
    EventLoop loop;
    {
        Listener listener(loop, [] {});
        // Port 0 lets the system choose a free port, which Port() then gives to the clients. The
        // third argument is the cap.
        ASSERT_EQ(listener.Listen("127.0.0.1", 0, 1, 0), 0);
        ASSERT_GT(listener.Port(), 0);
        EXPECT_EQ(listener.Cap(), 1u);
        Admitted admitted;
        // The caller tells the listener how many connections are open, so the test raises this
        // itself after the first is admitted. With a cap of 1, the second then finds no room.
        std::size_t open = 0;

        const UniqueFd first(ConnectLoopback(listener.Port()));
        ASSERT_TRUE(first);
        // A loopback connect completes once the system has queued the connection, so the batch
        // finds it without a turn of the loop.
        listener.AcceptBatch(open, admitted.Sink());
        ASSERT_EQ(admitted.sockets.size(), 1u);
        open = 1;

        const UniqueFd second(ConnectLoopback(listener.Port()));
        ASSERT_TRUE(second);
        listener.AcceptBatch(open, admitted.Sink());
        EXPECT_EQ(admitted.sockets.size(), 1u);
        EXPECT_EQ(listener.Refused(), 1u);
        EXPECT_TRUE(ClosedByServer(second.Get()));
        listener.Stop();
    }
    EXPECT_TRUE(loop.Close());
}

TEST(Listener, ABatchIsAcceptedWholeBeforeItsFirstIsHandedOnAndTheCapHoldsWithinIt) {
    EventLoop loop;
    {
        Listener listener(loop, [] {});
        ASSERT_EQ(listener.Listen("127.0.0.1", 0, 2, 0), 0);
        std::vector<UniqueFd> clients(3);
        for (UniqueFd& client : clients) client = UniqueFd(ConnectLoopback(listener.Port()));
        ASSERT_TRUE(std::all_of(clients.begin(), clients.end(),
                                [](const UniqueFd& fd) { return fd.IsOpen(); }));
        Admitted admitted;
        std::vector<std::size_t> handed_on_at_arrivals;
        // Stays 0 although three clients wait, so the listener has to count those it accepts
        // within the batch: two fill the cap of 2 and the third is refused.
        const std::size_t open = 0;
        listener.AcceptBatch(open, admitted.Sink(), [&] {
            handed_on_at_arrivals.push_back(admitted.sockets.size());
            EXPECT_EQ(listener.Refused(), 1u) << "the whole batch is accepted by now";
        });
        // The callback ran once, with nothing handed on yet. By then the refusal was already
        // counted, so accepting had finished.
        EXPECT_EQ(handed_on_at_arrivals, std::vector<std::size_t>{0});
        EXPECT_EQ(admitted.sockets.size(), 2u);
        EXPECT_TRUE(ClosedByServer(clients[2].Get()));

        // A batch with nothing to hand on does not announce itself.
        listener.AcceptBatch(open, admitted.Sink(), [&] { handed_on_at_arrivals.push_back(9); });
        EXPECT_EQ(handed_on_at_arrivals.size(), 1u);
        listener.Stop();
    }
    EXPECT_TRUE(loop.Close());
}

TEST(Listener, WithoutADescriptorTheSpareOneRefusesTheConnection) {
    EventLoop loop;
    {
        Listener listener(loop, [] {});
        // A cap of 100 is far from reached, so the refusal below can only come from the lack of
        // descriptors.
        ASSERT_EQ(listener.Listen("127.0.0.1", 0, 100, 0), 0);
        // The client connects before the descriptors are taken, since its own socket needs one
        // too.
        const UniqueFd client(ConnectLoopback(listener.Port()));
        ASSERT_TRUE(client);
        Admitted admitted;
        const std::size_t open = 0;
        {
            DescriptorsTaken taken;
            EXPECT_FALSE(listener.HasFreeDescriptors(1));
            // Accepting needs a descriptor of its own, so the spare one must be given up to take
            // the waiting connection and close it. Otherwise the client would stay in the queue
            // unanswered.
            listener.AcceptBatch(open, admitted.Sink());
        }
        EXPECT_TRUE(admitted.sockets.empty());
        EXPECT_EQ(listener.Refused(), 1u);
        EXPECT_TRUE(ClosedByServer(client.Get()));
        // The spare descriptor is back for the next shortage, and nothing else is waiting.
        EXPECT_TRUE(listener.HasFreeDescriptors(8));
        listener.AcceptBatch(open, admitted.Sink());
        // The count stays at 1, so the refused connection did not remain in the queue to be met
        // again.
        EXPECT_EQ(listener.Refused(), 1u);
        listener.Stop();
    }
    EXPECT_TRUE(loop.Close());
}

TEST(Listener, AFailedListenReportsTheErrorAndListensOnNothing) {
    // Holds its port for the whole test, so the first row meets a real conflict.
    const TakenPort taken;
    // Errors are returned as negative errno values. 65536 is one past the largest 16-bit port.
    const struct {
        const char* name;
        std::string address;
        int port;
        int expected;
    } rows[] = {
        {"a port in use", "127.0.0.1", taken.port(), -EADDRINUSE},
        {"an address that is not IPv4", "::1", 0, -EINVAL},
        {"a port out of range", "127.0.0.1", 65536, -EINVAL},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A loop for each row, so a handle left by a failed listen shows in the row that left it.
        EventLoop loop;
        {
            Listener listener(loop, [] {});
            EXPECT_EQ(listener.Listen(row.address, row.port, 100, 0), row.expected);
            EXPECT_FALSE(listener.IsListening());
            EXPECT_EQ(listener.Port(), 0);
        }
        EXPECT_TRUE(loop.Close());
    }
}

TEST(CapForDescriptors, LeavesTheWorkAndTheProgramTheirShare) {
    // In the first row 1024 - 20 leaves 1004; less 8 and 64 that is 932, and half of it is 466. In
    // the second, 44 are left and a quarter, 11, takes the place of 64: (44 - 8 - 11) / 2 is 12,
    // rounded down. The row with 40 open of 30 matters because rlim_t is unsigned: a plain
    // subtraction would wrap to a huge number and give the largest cap in place of 1.
    const struct {
        const char* name;
        rlim_t limit;
        rlim_t others;
        std::size_t expected;
    } rows[] = {
        {"a common limit", 1024, 20, (1004 - 8 - 64) / 2},
        {"a small limit keeps a quarter for the program", 64, 20, (44 - 8 - 11) / 2},
        {"nothing left still admits one", 30, 30, 1},
        {"more open than the limit still admits one", 30, 40, 1},
        {"a huge limit stops at the largest index", 1'000'000, 20, 32767},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(CapForDescriptors(row.limit, row.others, 32767), row.expected);
    }
}

}  // namespace
}  // namespace qv::test
