// The benchmark's reference floors: the least work a server of this kind can do per request.
//   floor_server --port N --constant FILE   answers every request with FILE's text read once
//   floor_server --port N --page DIR NAME   reads DIR/NAME afresh per request and fills "$ip"
//   floor_server --port N --stream DIR NAME opens DIR/NAME afresh per request and sends it as is
// Each accepts, reads the request once, writes the answer, and closes. A constant or a page is
// written in one send followed by CR LF; a stream goes out with sendfile in pieces of at most
// 256 KiB (or QV_FLOOR_PIECE_KIB KiB, for bench/piece_size.py), one piece per connection per
// wakeup, in turn across the connections sending.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

volatile std::sig_atomic_t stopping = 0;

// The piece of a stream per connection per wakeup: each is taken whole by a socket with room, so
// no connection fills its socket while the others wait.
std::size_t stream_piece = std::size_t{256} * 1024;

enum class Mode { kConstant, kPage, kStream };

// A file being sent to one connection.
struct Stream {
    int file = -1;
    off_t offset = 0;
    off_t size = 0;
};

// One read into a buffer kept for the whole run, as the least a fresh read of the page can cost.
std::string_view ReadFile(int dir_fd, const char* name) {
    static char buffer[1 << 20];
    const int fd = openat(dir_fd, name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    const ssize_t got = read(fd, buffer, sizeof buffer);
    close(fd);
    return {buffer, got > 0 ? static_cast<std::size_t>(got) : 0};
}

// "$ip" in any letter case becomes `ip`; a text without it is not copied.
std::string_view FillAddress(std::string_view text, const std::string& ip, std::string& filled) {
    filled.clear();
    std::size_t copied = 0;
    for (std::size_t at = text.find('$'); at != std::string_view::npos && at + 2 < text.size();
         at = text.find('$', at)) {
        if (std::tolower(static_cast<unsigned char>(text[at + 1])) != 'i' ||
            std::tolower(static_cast<unsigned char>(text[at + 2])) != 'p') {
            ++at;
            continue;
        }
        filled.append(text, copied, at - copied).append(ip);
        at += 3;
        copied = at;
    }
    if (copied == 0) return text;
    filled.append(text, copied);
    return filled;
}

// Opens the file afresh for the connection `fd` and starts its stream; false when it cannot be
// read.
bool StartStream(int dir_fd, const std::string& name, int fd, std::vector<Stream>& streams) {
    const int file = openat(dir_fd, name.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0) return false;
    struct stat info {};
    if (fstat(file, &info) != 0) {
        close(file);
        return false;
    }
    if (streams.size() <= static_cast<std::size_t>(fd)) {
        streams.resize(static_cast<std::size_t>(fd) + 1);
    }
    streams[static_cast<std::size_t>(fd)] = Stream{file, 0, info.st_size};
    return true;
}

// Sends the next piece of the stream of `fd`; returns true while the stream has more to send.
bool SendPiece(int fd, Stream& stream) {
    const auto rest = static_cast<std::size_t>(stream.size - stream.offset);
    const ssize_t sent = sendfile(fd, stream.file, &stream.offset, std::min(rest, stream_piece));
    if (sent < 0 && (errno == EAGAIN || errno == EINTR)) return true;
    // A file that shrank while it was sent ends its answer early (sendfile returns 0).
    return sent > 0 && stream.offset < stream.size;
}

void EndStream(int fd, std::vector<Stream>& streams) {
    if (static_cast<std::size_t>(fd) >= streams.size()) return;
    Stream& stream = streams[static_cast<std::size_t>(fd)];
    if (stream.file >= 0) close(stream.file);
    stream = Stream{};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr,
                     "usage: floor_server --port N (--constant FILE | --page DIR NAME | --stream "
                     "DIR NAME)\n");
        return 2;
    }
    const int port = std::atoi(argv[2]);
    if (const char* piece_kib = std::getenv("QV_FLOOR_PIECE_KIB"); piece_kib != nullptr) {
        stream_piece = std::max<std::size_t>(1, std::strtoul(piece_kib, nullptr, 10)) * 1024;
    }
    const std::string_view mode_name = argv[3];
    const Mode mode = mode_name == "--page"     ? Mode::kPage
                      : mode_name == "--stream" ? Mode::kStream
                                                : Mode::kConstant;
    if (mode == Mode::kConstant && mode_name != "--constant") {
        std::fprintf(stderr, "floor_server: unknown mode %s\n", argv[3]);
        return 2;
    }
    // The address to fill in is the argument after the file.
    const int ip_at = mode == Mode::kConstant ? 5 : 6;
    const std::string ip = argc > ip_at ? argv[ip_at] : "127.0.0.1";
    int dir_fd = -1;
    std::string name;
    std::string constant;
    if (mode != Mode::kConstant) {
        dir_fd = open(argv[4], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        name = argc > 5 ? argv[5] : "index.html";
        if (dir_fd < 0) {
            std::perror("floor_server");
            return 1;
        }
    } else {
        std::string filled;
        constant = std::string(FillAddress(ReadFile(AT_FDCWD, argv[4]), ip, filled)) + "\r\n";
    }

    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGTERM, [](int) { stopping = 1; });
    std::signal(SIGINT, [](int) { stopping = 1; });
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const int on = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, SOMAXCONN) != 0) {
        std::perror("floor_server");
        return 1;
    }
    socklen_t length = sizeof address;
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    std::printf("listening on %d\n", ntohs(address.sin_port));
    std::fflush(stdout);

    const int epoll = epoll_create1(EPOLL_CLOEXEC);
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = listener;
    epoll_ctl(epoll, EPOLL_CTL_ADD, listener, &event);
    std::vector<epoll_event> events(256);
    char request[4096];
    std::string filled;
    std::vector<Stream> streams;
    while (!stopping) {
        const int ready = epoll_wait(epoll, events.data(), static_cast<int>(events.size()), 200);
        for (int e = 0; e < ready; ++e) {
            const int fd = events[e].data.fd;
            if (fd == listener) {
                for (;;) {
                    // A blocking socket takes a large answer in one send; a stream's socket does
                    // not block, so a full one waits for its next turn. The request is read only
                    // once the poll has reported it.
                    const int client =
                        accept4(listener, nullptr, nullptr,
                                SOCK_CLOEXEC | (mode == Mode::kStream ? SOCK_NONBLOCK : 0));
                    if (client < 0) break;
                    epoll_event added{};
                    added.events = EPOLLIN;
                    added.data.fd = client;
                    epoll_ctl(epoll, EPOLL_CTL_ADD, client, &added);
                }
                continue;
            }
            if (mode == Mode::kStream) {
                const bool sending = static_cast<std::size_t>(fd) < streams.size() &&
                                     streams[static_cast<std::size_t>(fd)].file >= 0;
                if ((events[e].events & (EPOLLERR | EPOLLHUP)) == 0) {
                    if (sending && SendPiece(fd, streams[static_cast<std::size_t>(fd)])) continue;
                    if (!sending && recv(fd, request, sizeof request, 0) > 0 &&
                        StartStream(dir_fd, name, fd, streams)) {
                        epoll_event sending_event{};
                        sending_event.events = EPOLLOUT;
                        sending_event.data.fd = fd;
                        epoll_ctl(epoll, EPOLL_CTL_MOD, fd, &sending_event);
                        continue;
                    }
                }
                EndStream(fd, streams);
                close(fd);
                continue;
            }
            if (recv(fd, request, sizeof request, MSG_DONTWAIT) > 0) {
                if (mode == Mode::kPage) {
                    const std::string_view page =
                        FillAddress(ReadFile(dir_fd, name.c_str()), ip, filled);
                    iovec pieces[2] = {{const_cast<char*>(page.data()), page.size()},
                                       {const_cast<char*>("\r\n"), 2}};
                    msghdr message{};
                    message.msg_iov = pieces;
                    message.msg_iovlen = 2;
                    sendmsg(fd, &message, MSG_NOSIGNAL);
                } else {
                    send(fd, constant.data(), constant.size(), MSG_NOSIGNAL);
                }
            }
            close(fd);
        }
    }
    return 0;
}
