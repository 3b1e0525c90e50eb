// The listening socket on a libuv poll handle; descriptors are counted from /proc/self/fd.
#include "server/net/listener.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <uv.h>

#include <algorithm>
#include <array>
#include <cerrno>

namespace qv {
namespace {

constexpr int kAcceptBudget = 64;
// Descriptors each connection may hold: its socket and the file or store it streams.
constexpr rlim_t kDescriptorsPerConnection = 2;
// Descriptors kept free for the files and stores that answers open and close again, the server
// directory and the spare descriptor of the accept.
constexpr rlim_t kDescriptorsForWork = 8;
// Kept free besides, where the limit leaves room, for what the rest of the program opens later.
constexpr rlim_t kDescriptorsForProgram = 64;
constexpr rlim_t kFallbackLimit = 1024;

// Raises the soft descriptor limit to the hard one and returns the resulting soft limit.
rlim_t RaiseDescriptorLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return kFallbackLimit;
    if (limit.rlim_cur != limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
    }
    return limit.rlim_cur;
}

// The descriptors this process has open; 0 when they cannot be listed.
rlim_t CountOpenDescriptors() {
    DIR* listing = opendir("/proc/self/fd");
    if (listing == nullptr) return 0;
    rlim_t count = 0;
    while (const dirent* entry = readdir(listing)) {
        if (entry->d_name[0] != '.') ++count;
    }
    static_cast<void>(closedir(listing));
    // The listing's own descriptor was counted too.
    return count > 0 ? count - 1 : 0;
}

UniqueFd OpenSpare() { return UniqueFd(open("/dev/null", O_RDONLY | O_CLOEXEC)); }

}  // namespace

std::size_t CapForDescriptors(rlim_t limit, rlim_t others, std::size_t max_cap) {
    const rlim_t free = limit > others ? limit - others : 0;
    const rlim_t kept = kDescriptorsForWork + std::min(kDescriptorsForProgram, free / 4);
    const rlim_t cap = free > kept ? (free - kept) / kDescriptorsPerConnection : 0;
    return std::max<std::size_t>(1, static_cast<std::size_t>(std::min<rlim_t>(cap, max_cap)));
}

struct Listener::Handle {
    uv_poll_t poll{};
    UniqueFd fd;
    Listener* owner = nullptr;
};

Listener::Listener(EventLoop& loop, std::function<void()> on_readable)
    : loop_(loop), on_readable_(std::move(on_readable)) {}

Listener::~Listener() { Stop(); }

int Listener::Listen(const std::string& address, int port, std::size_t requested_cap,
                     std::size_t open_connections) {
    if (handle_ != nullptr) return UV_EADDRINUSE;
    const rlim_t descriptors = RaiseDescriptorLimit();
    if (!spare_) spare_ = OpenSpare();

    sockaddr_in bound{};
    bound.sin_family = AF_INET;
    bound.sin_port = htons(static_cast<std::uint16_t>(port));
    if (port < 0 || port > 65535 || inet_pton(AF_INET, address.c_str(), &bound.sin_addr) != 1) {
        return UV_EINVAL;
    }
    UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd) return -errno;
    const int on = 1;
    // Without the option a restart within the old connections' time-wait fails to bind, which
    // the bind below reports.
    static_cast<void>(setsockopt(fd.Get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on));
    if (bind(fd.Get(), reinterpret_cast<sockaddr*>(&bound), sizeof bound) != 0 ||
        listen(fd.Get(), SOMAXCONN) != 0) {
        return -errno;
    }
    socklen_t length = sizeof bound;
    if (getsockname(fd.Get(), reinterpret_cast<sockaddr*>(&bound), &length) != 0) return -errno;
    auto* handle = new Handle;
    handle->owner = this;
    int rc = uv_poll_init(loop_.Raw(), &handle->poll, fd.Get());
    if (rc != 0) {
        // The handle never joined the loop, so it is freed here rather than by a close.
        delete handle;
        return rc;
    }
    handle->poll.data = handle;
    handle->fd = std::move(fd);
    rc = uv_poll_start(&handle->poll, UV_READABLE, [](uv_poll_t* poll, int status, int) {
        auto* owner = static_cast<Handle*>(poll->data)->owner;
        if (status == 0 && owner != nullptr) owner->on_readable_();
    });
    handle_ = handle;
    if (rc != 0) {
        Stop();
        return rc;
    }
    port_ = ntohs(bound.sin_port);
    // What is open now, connections of an earlier start aside, stays open.
    const rlim_t open_now = CountOpenDescriptors();
    const rlim_t others = open_now > open_connections ? open_now - open_connections : 0;
    cap_ = std::min(requested_cap, CapForDescriptors(descriptors, others, 32767));
    return 0;
}

void Listener::Stop() {
    if (handle_ == nullptr) return;
    Handle* handle = std::exchange(handle_, nullptr);
    handle->owner = nullptr;
    static_cast<void>(uv_poll_stop(&handle->poll));
    // The port is free as soon as the listening ends, not a pass later.
    handle->fd.Reset();
    uv_close(reinterpret_cast<uv_handle_t*>(&handle->poll),
             [](uv_handle_t* closed) { delete static_cast<Handle*>(closed->data); });
}

bool Listener::RefuseWithSpare() {
    if (!spare_) return false;
    spare_.Reset();
    const UniqueFd refused(accept(handle_->fd.Get(), nullptr, nullptr));
    if (refused) ++refused_;
    spare_ = OpenSpare();
    return true;
}

void Listener::AcceptBatch(const std::size_t& open, const OnConnection& on_connection,
                           const std::function<void()>& on_arrivals) {
    struct Arrival {
        UniqueFd fd;
        sockaddr_in peer{};
    };
    std::array<Arrival, kAcceptBudget> arrivals{};
    std::size_t count = 0;
    for (int attempt = 0; attempt < kAcceptBudget && handle_ != nullptr; ++attempt) {
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        UniqueFd fd(accept4(handle_->fd.Get(), reinterpret_cast<sockaddr*>(&peer), &length,
                            SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (!fd) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            if ((errno == EMFILE || errno == ENFILE) && RefuseWithSpare()) continue;
            break;
        }
        if (open + count >= cap_) {
            ++refused_;
            continue;
        }
        arrivals[count++] = Arrival{std::move(fd), peer};
    }
    if (count == 0) return;
    if (on_arrivals) on_arrivals();
    for (std::size_t i = 0; i < count && handle_ != nullptr; ++i) {
        on_connection(std::move(arrivals[i].fd), arrivals[i].peer);
    }
}

bool Listener::HasFreeDescriptors(int count) {
    if (!spare_) spare_ = OpenSpare();
    if (!spare_) return false;
    std::array<UniqueFd, 8> taken{};
    const int wanted = std::clamp(count, 0, static_cast<int>(taken.size()));
    int got = 0;
    while (got < wanted) {
        UniqueFd fd(fcntl(spare_.Get(), F_DUPFD_CLOEXEC, 0));
        if (!fd) break;
        taken[static_cast<std::size_t>(got++)] = std::move(fd);
    }
    return got == wanted;
}

}  // namespace qv
