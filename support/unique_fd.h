// One owner for a file descriptor: closed exactly once, when its owner goes.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

namespace qv {

// Owns an open descriptor, or none (-1). Move-only; the destructor closes what it owns, so no
// error path closes a descriptor by hand.
class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) Reset(other.Release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { Reset(); }

    int Get() const { return fd_; }
    bool IsOpen() const { return fd_ >= 0; }
    explicit operator bool() const { return IsOpen(); }

    // Gives the descriptor up without closing it; the owner then holds none.
    [[nodiscard]] int Release() { return std::exchange(fd_, -1); }
    // Closes what is owned now, and owns none then. Returns the failure the close reported, which
    // for a written file can mean its data never reached it; no error when none was owned.
    [[nodiscard]] std::error_code Close() {
        const int old = Release();
        if (old < 0 || ::close(old) == 0) return {};
        return {errno, std::generic_category()};
    }
    // Closes what is owned and takes `fd` instead. A failing close is not retried: on Linux the
    // descriptor is gone either way.
    void Reset(int fd = -1) {
        const int old = std::exchange(fd_, fd);
        if (old >= 0 && old != fd) static_cast<void>(::close(old));
    }

  private:
    int fd_ = -1;
};

}  // namespace qv
