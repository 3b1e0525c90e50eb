// The loopback test client.
#include "tests/kit/loopback_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace qv::test {

// Gives tests blocking TCP sockets to 127.0.0.1. Exchange chains the usual path: ConnectLoopback
// opens the descriptor, SendAll writes the request, and ReadUntilClose gathers the answer and
// closes the descriptor, so a caller must not close it again. Failures come back as -1, false or
// the flags of Answer. TakenPort plays the other side, a listener that keeps a port occupied.
int ConnectLoopback(int port, int receive_buffer) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    // Set before the connection, so the window offered to the server is already the small one.
    if (receive_buffer > 0 &&
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer) != 0) {
        close(fd);
        return -1;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

int ConnectWithSmallWindow(int port) { return ConnectLoopback(port, 4096); }

bool SendAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a
        // SIGPIPE. The call may take just part of the bytes, so the loop drops that part and goes
        // on.
        const ssize_t sent = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

Answer ReadUntilClose(int fd, std::chrono::milliseconds timeout) {
    Answer answer;
    answer.connected = fd >= 0;
    if (fd < 0) return answer;
    // The deadline is fixed once, so a server that trickles bytes can't extend the wait.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    char buffer[65536];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            answer.timed_out = true;
            break;
        }
        pollfd waiting{fd, POLLIN, 0};
        const int ready = poll(&waiting, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        // A poll that ran out of time goes back to the deadline check, which sets timed_out.
        if (ready <= 0) continue;
        const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
        if (got > 0) {
            answer.bytes.append(buffer, static_cast<std::size_t>(got));
        } else if (got == 0) {
            answer.orderly_close = true;
            break;
        } else if (errno != EINTR) {
            // Errors other than ECONNRESET end the read with no flag set; bytes already received
            // stay in the answer.
            answer.reset = errno == ECONNRESET;
            break;
        }
    }
    close(fd);
    return answer;
}

Answer Exchange(int port, std::string_view request, std::chrono::milliseconds timeout) {
    const int fd = ConnectLoopback(port);
    if (fd < 0) return Answer{};
    SendAll(fd, request);
    return ReadUntilClose(fd, timeout);
}

TakenPort::TakenPort() : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    // The port stays zero, so the kernel picks a free one at bind and getsockname reads it back;
    // port_ remains 0 if a step fails.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        listen(fd_, 1) == 0 &&
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port_ = ntohs(address.sin_port);
    }
}

TakenPort::~TakenPort() { close(fd_); }

void CloseWithReset(int fd) {
    // Lingering switched on with zero seconds makes close drop unsent data and send a reset.
    const linger abortive{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
    close(fd);
}

}  // namespace qv::test
