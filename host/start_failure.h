// Why the server could not listen, in words that name the port and say what to do.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <system_error>

namespace qv {

// The process that holds a listening TCP port.
struct PortHolder {
    pid_t pid = 0;
    // Its command name, as the system keeps it (at most 15 bytes).
    std::string name;
};

// Finds the process whose listening socket (IPv4 or IPv6, any local address) has `port`, from the
// sockets of `/proc/net/tcp` and `/proc/net/tcp6` and the descriptors under `/proc/*/fd`. Nothing
// when no listener is seen or the system hides its owner.
std::optional<PortHolder> FindPortHolder(int port, const std::string& proc_root = "/proc");

// The first port from `first` up (at most 100 tried) that can be bound on all IPv4 interfaces;
// `first` itself when none is found.
int FreePortFrom(int first);

// A failed start, as the owner is told of it. Texts are Windows-1252 (ASCII here, but for a
// holder's name).
struct StartFailure {
    enum class Kind { kPrivilege, kInUse, kOther };
    Kind kind = Kind::kOther;
    // The port the start tried.
    int port = 0;
    // The reason in plain words: "Port 80 needs a privilege on Linux.", "Port 80 is in use by
    // nginx (process 1234).", or the system's text.
    std::string reason;
    // The reason followed by what to do about it, for a display without buttons.
    std::string advice;
};

// Describes the system error `error` of a listen on `port`; `holder` is the port's holder when it
// is known.
StartFailure DescribeListenFailure(std::error_code error, int port,
                                   const std::optional<PortHolder>& holder);
// As above, for `error` in the socket layer's own form, a negative errno value.
StartFailure DescribeListenFailure(int error, int port, const std::optional<PortHolder>& holder);

}  // namespace qv
