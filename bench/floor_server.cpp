// The benchmark's reference floors: the least work a server of this kind can do per request.
//   floor_server --port N --constant FILE   answers every request with FILE's text read once
//   floor_server --port N --page DIR NAME   reads DIR/NAME afresh per request and fills "$ip"
//   floor_server --port N --stream DIR NAME opens DIR/NAME afresh per request and sends it as is
// Each accepts, reads the request once, writes the answer, and closes. A constant or a page is
// written in one send followed by CR LF; a stream goes out with sendfile in pieces of at most
// 256 KiB (or QV_FLOOR_PIECE_KIB KiB, for bench/piece_size.py), one piece per connection per
// wakeup, in turn across the connections sending, without delay (TCP_NODELAY), which on loopback
// costs the sending core less per byte than letting the system hold short segments back.
// For bench/stream_experiments.py, a stream's way of sending can be varied by environment:
//   QV_FLOOR_NODELAY=0    the connection holds short segments back until earlier ones are
//                         acknowledged (no TCP_NODELAY)
//   QV_FLOOR_HEADER=more  an answer's header goes first, held with MSG_MORE; =cork, held with
//                         TCP_CORK around its write; =plain, sent on its own
//   QV_FLOOR_ALIGN=1      the first piece is shortened by the header, so pieces end on multiples
//                         of the piece size in the connection's stream
//   QV_FLOOR_TURNS=pass   a socket that took its whole piece sends its next one on the next pass
//                         without waiting to be reported writable; a short send waits for it and
//                         turns TCP_NODELAY on
//   QV_FLOOR_SNDBUF=N     SO_SNDBUF of N bytes;  QV_FLOOR_LOWAT=N  TCP_NOTSENT_LOWAT of N bytes
//   QV_FLOOR_SHARED=1     one file description opened once for every stream
//   QV_FLOOR_SHIFT=N      pieces end N bytes short of a multiple of the piece size in the file
//                         (the first piece is N bytes shorter), as qv-serve's do
// And for a page or a constant:
//   QV_FLOOR_LINGER=1     after its answer the connection is half-closed, and what the client
//                         still sends is read until its end before the close, as qv-serve does
//                         so that a reset cannot cut an answer short
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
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
enum class Header { kNone, kPlain, kMore, kCork };

// The ways of sending a stream under experiment; the defaults are the floor's own.
struct StreamWay {
    bool no_delay = true;
    Header header = Header::kNone;
    bool align = false;
    bool each_pass = false;
    bool linger = false;
    int send_buffer = 0;
    int not_sent_low_water = 0;
    bool shared_file = false;
    std::size_t shift = 0;
};
StreamWay way;
int shared_file = -1;

StreamWay ReadStreamWay() {
    StreamWay w;
    const auto value = [](const char* name) {
        const char* v = std::getenv(name);
        return std::string_view(v == nullptr ? "" : v);
    };
    w.no_delay = value("QV_FLOOR_NODELAY") != "0";
    const std::string_view header = value("QV_FLOOR_HEADER");
    w.header = header == "more"    ? Header::kMore
               : header == "cork"  ? Header::kCork
               : header == "plain" ? Header::kPlain
                                   : Header::kNone;
    w.align = value("QV_FLOOR_ALIGN") == "1";
    w.each_pass = value("QV_FLOOR_TURNS") == "pass";
    w.send_buffer = std::atoi(std::string(value("QV_FLOOR_SNDBUF")).c_str());
    w.not_sent_low_water = std::atoi(std::string(value("QV_FLOOR_LOWAT")).c_str());
    w.shared_file = value("QV_FLOOR_SHARED") == "1";
    w.linger = value("QV_FLOOR_LINGER") == "1";
    w.shift = std::strtoul(std::string(value("QV_FLOOR_SHIFT")).c_str(), nullptr, 10);
    return w;
}

// The header of a stream's answer, of the length a server's usually is.
const std::string kStreamHeader =
    "HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\nAccept-Ranges: bytes\r\n"
    "Content-Length: 10485760\r\nConnection: close\r\nDate: Fri, 25 Dec 2026 14:00:00 GMT\r\n"
    "Server: floor\r\n\r\n";

// A file being sent to one connection.
struct Stream {
    int file = -1;
    off_t offset = 0;
    off_t size = 0;
    // The first piece's length, shorter when aligned after a header.
    std::size_t first_piece = 0;
    bool shared = false;
    std::uint32_t polled = 0;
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
    if (way.shared_file && shared_file < 0) {
        shared_file = openat(dir_fd, name.c_str(), O_RDONLY | O_CLOEXEC);
    }
    const int file =
        way.shared_file ? shared_file : openat(dir_fd, name.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0) return false;
    struct stat info {};
    if (fstat(file, &info) != 0) {
        if (!way.shared_file) close(file);
        return false;
    }
    if (streams.size() <= static_cast<std::size_t>(fd)) {
        streams.resize(static_cast<std::size_t>(fd) + 1);
    }
    const int on = 1;
    if (way.no_delay) setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    if (way.send_buffer > 0) {
        setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &way.send_buffer, sizeof way.send_buffer);
    }
    if (way.not_sent_low_water > 0) {
        setsockopt(fd, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &way.not_sent_low_water,
                   sizeof way.not_sent_low_water);
    }
    std::size_t first = stream_piece;
    if (way.header != Header::kNone) {
        const int off = 0;
        if (way.header == Header::kCork) setsockopt(fd, IPPROTO_TCP, TCP_CORK, &on, sizeof on);
        send(fd, kStreamHeader.data(), kStreamHeader.size(),
             MSG_NOSIGNAL | (way.header == Header::kMore ? MSG_MORE : 0));
        if (way.header == Header::kCork) setsockopt(fd, IPPROTO_TCP, TCP_CORK, &off, sizeof off);
        if (way.align) first -= kStreamHeader.size();
    }
    if (way.shift < first) first -= way.shift;
    streams[static_cast<std::size_t>(fd)] = Stream{file, 0, info.st_size, first, way.shared_file};
    return true;
}

enum class Sent { kWhole, kShort, kEnded };

// Sends the next piece of the stream of `fd`: whole, short of the piece (the socket is full), or
// the stream has ended.
Sent SendPiece(int fd, Stream& stream) {
    const auto rest = static_cast<std::size_t>(stream.size - stream.offset);
    const std::size_t piece =
        std::min(rest, stream.offset == 0 ? stream.first_piece : stream_piece);
    const ssize_t sent = sendfile(fd, stream.file, &stream.offset, piece);
    if (sent < 0 && (errno == EAGAIN || errno == EINTR)) return Sent::kShort;
    // A file that shrank while it was sent ends its answer early (sendfile returns 0).
    if (sent <= 0 || stream.offset >= stream.size) return Sent::kEnded;
    return static_cast<std::size_t>(sent) < piece ? Sent::kShort : Sent::kWhole;
}

// Sets the events `fd` is polled for; 0 takes it out of the set.
void Poll(int epoll, int fd, std::uint32_t& polled, std::uint32_t wanted) {
    if (polled == wanted) return;
    epoll_event event{};
    event.events = wanted;
    event.data.fd = fd;
    epoll_ctl(epoll,
              wanted == 0   ? EPOLL_CTL_DEL
              : polled == 0 ? EPOLL_CTL_ADD
                            : EPOLL_CTL_MOD,
              fd, &event);
    polled = wanted;
}

void EndStream(int fd, std::vector<Stream>& streams) {
    if (static_cast<std::size_t>(fd) >= streams.size()) return;
    Stream& stream = streams[static_cast<std::size_t>(fd)];
    if (stream.file >= 0 && !stream.shared) close(stream.file);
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
    way = ReadStreamWay();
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
    // With QV_FLOOR_LINGER=1: the connections half-closed after their answers, by descriptor.
    std::vector<char> lingering;
    // With QV_FLOOR_TURNS=pass: the streams whose sockets took their last piece whole.
    std::vector<int> turns;
    std::vector<int> next_turns;
    const auto end_stream = [&](int fd) {
        EndStream(fd, streams);
        close(fd);
    };
    while (!stopping) {
        const int ready = epoll_wait(epoll, events.data(), static_cast<int>(events.size()),
                                     turns.empty() ? 200 : 0);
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
                    if (mode == Mode::kStream &&
                        streams.size() <= static_cast<std::size_t>(client)) {
                        streams.resize(static_cast<std::size_t>(client) + 1);
                    }
                    epoll_event added{};
                    added.events = EPOLLIN;
                    added.data.fd = client;
                    epoll_ctl(epoll, EPOLL_CTL_ADD, client, &added);
                    if (mode == Mode::kStream)
                        streams[static_cast<std::size_t>(client)].polled = EPOLLIN;
                }
                continue;
            }
            if (mode == Mode::kStream) {
                Stream& stream = streams[static_cast<std::size_t>(fd)];
                const bool sending = stream.file >= 0;
                if ((events[e].events & (EPOLLERR | EPOLLHUP)) == 0) {
                    if (sending && way.each_pass) {
                        // Drained: its turn comes at the end of this pass.
                        Poll(epoll, fd, stream.polled, 0);
                        turns.push_back(fd);
                        continue;
                    }
                    if (sending && SendPiece(fd, stream) != Sent::kEnded) continue;
                    if (!sending && recv(fd, request, sizeof request, 0) > 0 &&
                        StartStream(dir_fd, name, fd, streams)) {
                        Stream& started = streams[static_cast<std::size_t>(fd)];
                        started.polled = EPOLLIN;
                        if (way.each_pass) {
                            Poll(epoll, fd, started.polled, 0);
                            turns.push_back(fd);
                        } else {
                            Poll(epoll, fd, started.polled, EPOLLOUT);
                        }
                        continue;
                    }
                }
                end_stream(fd);
                continue;
            }
            if (lingering.size() > static_cast<std::size_t>(fd) &&
                lingering[static_cast<std::size_t>(fd)] != 0) {
                // Half-closed after its answer: bytes the client still sends are dropped; its end
                // (or an error) closes the connection.
                if (recv(fd, request, sizeof request, MSG_DONTWAIT) > 0) continue;
                lingering[static_cast<std::size_t>(fd)] = 0;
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
                if (way.linger && shutdown(fd, SHUT_WR) == 0) {
                    if (lingering.size() <= static_cast<std::size_t>(fd)) {
                        lingering.resize(static_cast<std::size_t>(fd) + 1);
                    }
                    lingering[static_cast<std::size_t>(fd)] = 1;
                    continue;
                }
            }
            close(fd);
        }
        // Each stream whose socket took its last piece whole sends its next one now; a short
        // send waits until the socket is reported writable, without delay from then on.
        next_turns.clear();
        for (const int fd : turns) {
            Stream& stream = streams[static_cast<std::size_t>(fd)];
            const Sent sent = SendPiece(fd, stream);
            if (sent == Sent::kEnded) {
                end_stream(fd);
            } else if (sent == Sent::kWhole) {
                next_turns.push_back(fd);
            } else {
                setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
                Poll(epoll, fd, stream.polled, EPOLLOUT);
            }
        }
        turns.swap(next_turns);
    }
    return 0;
}
