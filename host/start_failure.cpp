// The reasons of a failed start, and the process behind a port in use.
#include "host/start_failure.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "support/unique_fd.h"

namespace qv {
namespace {

// The inodes of the listening sockets on `port` in one table of /proc/net.
void CollectListeningInodes(const std::string& table, int port, std::set<std::string>& inodes) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // The heading.
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        // A row with fewer than ten fields is skipped, as the inode is the tenth.
        if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
              timeout >> inode)) {
            continue;
        }
        // 0A is the listening state; the port is the hex number after the colon.
        const std::size_t colon = local.rfind(':');
        if (state != "0A" || colon == std::string::npos) continue;
        unsigned long local_port = 0;
        try {
            // The base is 16: "0100007F:1F90" yields 0x1F90, port 8080. std::stoul throws when no
            // digits follow the colon or the number is too large, and the row is then passed over.
            local_port = std::stoul(local.substr(colon + 1), nullptr, 16);
        } catch (const std::exception&) {
            continue;
        }
        if (local_port == static_cast<unsigned long>(port) && inode != "0") inodes.insert(inode);
    }
}

}  // namespace

std::optional<PortHolder> FindPortHolder(int port, const std::string& proc_root) {
    std::set<std::string> inodes;
    // The tables give a socket's inode but not its process, so the inodes are gathered first and
    // then looked for among the descriptors of each process. IPv6 listeners stand in a table of
    // their own.
    CollectListeningInodes(proc_root + "/net/tcp", port, inodes);
    CollectListeningInodes(proc_root + "/net/tcp6", port, inodes);
    if (inodes.empty()) return std::nullopt;
    namespace fs = std::filesystem;
    std::error_code error;
    for (fs::directory_iterator process(proc_root, error), end; !error && process != end;
         process.increment(error)) {
        const std::string pid_text = process->path().filename().string();
        // Only directories named entirely in digits belong to processes; others, such as "net",
        // are skipped.
        if (pid_text.empty() || pid_text.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        // Another user's descriptors stay hidden unless the system lets us see them.
        std::error_code fd_error;
        // An unreadable or vanished descriptor directory sets only `fd_error`, so the search goes
        // on with the next process.
        for (fs::directory_iterator fd(process->path() / "fd", fd_error), fd_end;
             !fd_error && fd != fd_end; fd.increment(fd_error)) {
            std::error_code link_error;
            const std::string target = fs::read_symlink(fd->path(), link_error).string();
            if (link_error || !target.starts_with("socket:[") || !target.ends_with("]")) continue;
            // The prefix "socket:[" has 8 characters and the closing bracket one: "socket:[12345]"
            // has 14, so 14 - 9 = 5 characters from position 8 give "12345". The inodes are kept
            // as text to match this directly.
            if (inodes.count(target.substr(8, target.size() - 9)) == 0) continue;
            PortHolder holder;
            std::from_chars(pid_text.data(), pid_text.data() + pid_text.size(), holder.pid);
            std::ifstream comm(process->path() / "comm");
            std::getline(comm, holder.name);
            // The first match ends the search, so of several processes sharing the socket the one
            // listed first is reported. Its name stays empty when `comm` cannot be read.
            return holder;
        }
    }
    return std::nullopt;
}

int FreePortFrom(int first) {
    constexpr int kTries = 100;
    // `port` is an int, so it can step past 65535 and end the loop instead of wrapping to 0. From
    // 65500, for example, only 36 ports are tried.
    for (int port = first; port < first + kTries && port <= 65535; ++port) {
        const UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (!fd) break;
        const int reuse = 1;
        // With this option, connections of an earlier server that linger in TIME_WAIT do not make
        // the port look taken; on Linux a listening socket still does.
        setsockopt(fd.Get(), SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        // Any bind error counts as not free, a missing privilege included. Only the number is
        // returned, so the caller must still bind the port itself and be ready for that to fail.
        if (bind(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            return port;
        }
    }
    // The caller cannot tell this result from a `first` that was free.
    return first;
}

StartFailure DescribeListenFailure(std::error_code error, int port,
                                   const std::optional<PortHolder>& holder) {
    StartFailure failure;
    failure.port = port;
    const std::string named = "Port " + std::to_string(port);
    // A refusal on a port from 1024 up is not explained by the privilege rule, so it falls through
    // to the system's own text below.
    if (error == std::errc::permission_denied && port > 0 && port < 1024) {
        failure.kind = StartFailure::Kind::kPrivilege;
        failure.reason = named + " needs a privilege on Linux.";
        failure.advice = failure.reason +
                         " Grant it to the program with \"sudo setcap "
                         "cap_net_bind_service=+ep PROGRAM\", or choose a port from 1024 up.";
    } else if (error == std::errc::address_in_use) {
        failure.kind = StartFailure::Kind::kInUse;
        failure.reason = holder ? named + " is in use by " + holder->name + " (process " +
                                      std::to_string(holder->pid) + ")."
                                : named + " is in use by another program.";
        failure.advice = failure.reason + " Stop that program or choose another port.";
    } else {
        // `kind` keeps its default, kOther, and the advice adds nothing to the reason.
        failure.reason = error.message();
        failure.advice = failure.reason;
    }
    return failure;
}

StartFailure DescribeListenFailure(int error, int port, const std::optional<PortHolder>& holder) {
    // Negating restores the errno value, so -EADDRINUSE becomes EADDRINUSE. The generic category
    // is the one std::errc values belong to, which lets the comparisons in the other overload
    // match.
    return DescribeListenFailure(std::error_code(-error, std::generic_category()), port, holder);
}

}  // namespace qv
