// A blocking TCP client for 127.0.0.1 whose every wait has a time-out.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace qv::test {

using namespace std::chrono_literals;

struct Answer {
    std::string bytes;
    bool connected = false;
    // The server ended the connection in order (end of stream, no reset).
    bool orderly_close = false;
    bool reset = false;
    bool timed_out = false;
};

// Connects to 127.0.0.1:`port`, with a receive buffer of `receive_buffer` bytes when it is
// positive; returns the descriptor, or -1.
int ConnectLoopback(int port, int receive_buffer = 0);
// Connects with a receive window so small that a large answer stalls at once.
int ConnectWithSmallWindow(int port);
// Writes all of `bytes`; false on error.
bool SendAll(int fd, std::string_view bytes);
// Reads until the server closes the connection or `timeout` passes; closes `fd`.
Answer ReadUntilClose(int fd, std::chrono::milliseconds timeout = 10s);
// Connects, sends `request`, reads the whole answer and closes.
Answer Exchange(int port, std::string_view request, std::chrono::milliseconds timeout = 10s);
// Closes with a reset instead of an orderly end.
void CloseWithReset(int fd);

// Holds a listening port on loopback while it exists, so that a start on that port fails.
class TakenPort {
  public:
    TakenPort();
    TakenPort(const TakenPort&) = delete;
    TakenPort& operator=(const TakenPort&) = delete;
    ~TakenPort();
    int port() const { return port_; }

  private:
    int fd_;
    int port_ = 0;
};

}  // namespace qv::test
