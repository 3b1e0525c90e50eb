// The outgoing queue's sources of pieces: their bytes in order with the texts around them, and a
// source that fails ends its own connection with a reset, never the program. An answer sent in
// turns goes without delay; one sent at once keeps its end for the close.
#include "server/net/socket_control.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <new>
#include <optional>

#include "tests/kit/loopback_client.h"
#include "tests/kit/temp_dir.h"

namespace qv::test {
namespace {

// Gives `pieces` in turn, then ends, fails or fails to allocate.
class ScriptedSource : public PieceSource {
  public:
    enum class Ending { kEnd, kFail, kThrow };
    ScriptedSource(std::vector<std::string> pieces, Ending ending)
        : pieces_(std::move(pieces)), ending_(ending) {}
    Step Next(std::string& piece) override {
        if (next_ < pieces_.size()) {
            piece = pieces_[next_++];
            return Step::kPiece;
        }
        if (ending_ == Ending::kThrow) throw std::bad_alloc();
        return ending_ == Ending::kEnd ? Step::kEnd : Step::kFailed;
    }

  private:
    std::vector<std::string> pieces_;
    Ending ending_;
    std::size_t next_ = 0;
};

// Accepts one connection on element 1 and queues a text, the source and a text on it.
class OneAnswer : public SocketEvents {
  public:
    OneAnswer(EventLoop& loop, std::unique_ptr<PieceSource> source)
        : control(loop, *this), source_(std::move(source)) {}
    void ConnectionRequest(std::int16_t, RequestId request_id) override {
        control.Load(1);
        control.Accept(1, request_id);
    }
    void DataArrival(std::int16_t index, std::size_t) override {
        std::string data;
        control.GetData(index, data);
        if (source_ == nullptr) return;
        control.SendData(index, "head|");
        control.SendPieces(index, std::move(source_));
        control.SendData(index, "|tail");
        control.Close(index);
    }
    void SendComplete(std::int16_t) override {}
    void PeerFinished(std::int16_t) override {}
    void Closed(std::int16_t index) override {
        closed = true;
        control.Unload(index);
    }
    void TimedOut(std::int16_t) override {}

    SocketControl control;
    bool closed = false;

  private:
    std::unique_ptr<PieceSource> source_;
};

TEST(SocketControlPieces, GoInOrderAndAFailedSourceResetsItsConnectionAlone) {
    const std::string large(std::size_t{300} * 1024, 'L');
    const struct {
        const char* name;
        ScriptedSource::Ending ending;
        std::string expected;  // what the client reads, or for a reset its longest part
        bool reset;
    } rows[] = {
        {"a source that ends", ScriptedSource::Ending::kEnd, "head|one" + large + "two|tail",
         false},
        {"a source that fails", ScriptedSource::Ending::kFail, "head|one" + large + "two", true},
        {"a source whose allocation fails", ScriptedSource::Ending::kThrow,
         "head|one" + large + "two", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EventLoop loop;
        {
            OneAnswer server(loop,
                             std::make_unique<ScriptedSource>(
                                 std::vector<std::string>{"one", large, "", "two"}, row.ending));
            server.control.SetListenAddress("127.0.0.1");
            server.control.SetLocalPort(0, 0);
            ASSERT_EQ(server.control.Listen(), 0);
            const int port = server.control.LocalPort(0);
            auto client = std::async(std::launch::async, [port] {
                return Exchange(port, "GET / HTTP/1.0\r\n\r\n", 10s);
            });
            const auto deadline = std::chrono::steady_clock::now() + 10s;
            while (client.wait_for(1ms) != std::future_status::ready &&
                   std::chrono::steady_clock::now() < deadline) {
                loop.RunOnce(false);
            }
            const Answer answer = client.get();
            while (!server.closed && std::chrono::steady_clock::now() < deadline) {
                loop.RunOnce(false);
            }
            EXPECT_EQ(answer.reset, row.reset);
            if (row.reset) {
                // The reset may discard what the client had not read yet.
                EXPECT_TRUE(row.expected.compare(0, answer.bytes.size(), answer.bytes) == 0);
            } else {
                EXPECT_EQ(answer.bytes.size(), row.expected.size());
                EXPECT_TRUE(answer.bytes == row.expected);
            }
            EXPECT_TRUE(server.closed);
            server.control.Close(0);
        }
        EXPECT_TRUE(loop.Close());
    }
}

// The descriptor of this process's end of the loopback connection whose other end is `client`;
// -1 when there is none.
int ServerSideOf(int client) {
    sockaddr_in near{};
    socklen_t length = sizeof near;
    if (getsockname(client, reinterpret_cast<sockaddr*>(&near), &length) != 0) return -1;
    int found = -1;
    if (DIR* listing = opendir("/proc/self/fd")) {
        while (const dirent* entry = readdir(listing)) {
            const int fd = std::atoi(entry->d_name);
            sockaddr_in peer{};
            socklen_t peer_length = sizeof peer;
            if (entry->d_name[0] != '.' && fd != client &&
                getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_length) == 0 &&
                peer.sin_port == near.sin_port && peer.sin_addr.s_addr == near.sin_addr.s_addr) {
                found = fd;
            }
        }
        closedir(listing);
    }
    return found;
}

// Answers each request on element 1 with the file `path`, and on completion notes whether the
// connection sends without delay, then closes it.
class FileAnswer : public SocketEvents {
  public:
    FileAnswer(EventLoop& loop, std::string path, const std::atomic<int>& client)
        : control(loop, *this), path_(std::move(path)), client_(client) {}
    void ConnectionRequest(std::int16_t, RequestId request_id) override {
        control.Load(1);
        control.Accept(1, request_id);
    }
    void DataArrival(std::int16_t index, std::size_t) override {
        std::string data;
        control.GetData(index, data);
        const int file = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
        control.SendFile(index, file, lseek(file, 0, SEEK_END));
    }
    void SendComplete(std::int16_t index) override {
        int on = -1;
        socklen_t length = sizeof on;
        const int server_side = ServerSideOf(client_.load());
        if (server_side >= 0) getsockopt(server_side, IPPROTO_TCP, TCP_NODELAY, &on, &length);
        no_delay = on;
        control.Close(index);
    }
    void PeerFinished(std::int16_t) override {}
    void Closed(std::int16_t index) override {
        closed = true;
        control.Unload(index);
    }
    void TimedOut(std::int16_t) override {}

    SocketControl control;
    int no_delay = -1;  // as read at completion; -1 when it could not be read
    bool closed = false;

  private:
    std::string path_;
    const std::atomic<int>& client_;
};

TEST(SocketControlFiles, AFileSentInTurnsGoesWithoutDelayAndOneSentAtOnceHoldsItsEnd) {
    // A piece is 256 KiB: the larger file takes turns, the smaller goes in one send and its last
    // segment waits for the close, so that both leave together.
    const struct {
        const char* name;
        std::size_t size;
        int no_delay;
    } rows[] = {
        {"a file of three pieces", std::size_t{600} * 1024, 1},
        {"a file of one piece", std::size_t{100} * 1024, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        const std::string content(row.size, 'F');
        WriteFile(dir / "file.bin", content);
        EventLoop loop;
        {
            std::atomic<int> client{-1};
            FileAnswer server(loop, dir / "file.bin", client);
            server.control.SetListenAddress("127.0.0.1");
            server.control.SetLocalPort(0, 0);
            ASSERT_EQ(server.control.Listen(), 0);
            const int port = server.control.LocalPort(0);
            auto reader = std::async(std::launch::async, [port, &client] {
                const int fd = ConnectLoopback(port);
                client = fd;
                SendAll(fd, "GET / HTTP/1.0\r\n\r\n");
                return ReadUntilClose(fd);
            });
            const auto deadline = std::chrono::steady_clock::now() + 10s;
            while ((reader.wait_for(1ms) != std::future_status::ready || !server.closed) &&
                   std::chrono::steady_clock::now() < deadline) {
                loop.RunOnce(false);
            }
            const Answer answer = reader.get();
            EXPECT_TRUE(answer.orderly_close);
            EXPECT_TRUE(answer.bytes == content) << "received " << answer.bytes.size();
            EXPECT_EQ(server.no_delay, row.no_delay);
            server.control.Close(0);
        }
        EXPECT_TRUE(loop.Close());
    }
}

// Accepts each connection on element 1 after putting a regular file in place of its socket, which
// the epoll set refuses to watch.
class UnwatchableConnection : public SocketEvents {
  public:
    UnwatchableConnection(EventLoop& loop, const int& client, int file)
        : control(loop, *this), client_(client), file_(file) {}
    void ConnectionRequest(std::int16_t, RequestId request_id) override {
        const int server_side = ServerSideOf(client_);
        replaced = server_side >= 0 && dup2(file_, server_side) == server_side;
        control.Load(1);
        control.Accept(1, request_id);
    }
    void DataArrival(std::int16_t index, std::size_t) override {
        std::string data;
        control.GetData(index, data);
    }
    void SendComplete(std::int16_t) override {}
    void PeerFinished(std::int16_t) override {}
    void Closed(std::int16_t index) override {
        ++closed;
        control.Unload(index);
    }
    void TimedOut(std::int16_t) override {}

    SocketControl control;
    bool replaced = false;
    int closed = 0;

  private:
    const int& client_;
    int file_;
};

TEST(SocketControlPolling, AConnectionTheEpollSetRefusesIsClosedAtOnceAndCounted) {
    TempDir dir;
    WriteFile(dir / "not-a-socket", "x");
    const UniqueFd file(open((dir / "not-a-socket").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(file);
    EventLoop loop;
    {
        int client = -1;
        UnwatchableConnection server(loop, client, file.Get());
        server.control.SetListenAddress("127.0.0.1");
        server.control.SetLocalPort(0, 0);
        ASSERT_EQ(server.control.Listen(), 0);
        const UniqueFd connection(ConnectLoopback(server.control.LocalPort(0)));
        ASSERT_TRUE(connection);
        client = connection.Get();
        // Closed at once means within a few passes, not at the end of any time-out.
        const auto deadline = std::chrono::steady_clock::now() + 2s;
        while (server.closed == 0 && std::chrono::steady_clock::now() < deadline) {
            loop.RunOnce(false);
        }
        EXPECT_TRUE(server.replaced);
        EXPECT_EQ(server.closed, 1);
        EXPECT_EQ(server.control.RefusedForDescriptors(), 1u);
        EXPECT_EQ(server.control.OpenConnections(), 0u);
        server.control.Close(0);
    }
    EXPECT_TRUE(loop.Close());
}

}  // namespace
}  // namespace qv::test
