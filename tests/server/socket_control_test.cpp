// The outgoing queue's sources of pieces: their bytes in order with the texts around them, and a
// source that fails ends its own connection with a reset, never the program.
#include "server/socket_control.h"

#include <gtest/gtest.h>

#include <future>
#include <new>
#include <optional>

#include "tests/kit/loopback_client.h"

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

}  // namespace
}  // namespace qv::test
