// Child processes for tests.
#include "tests/kit/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <thread>

// Runs a program with its output captured through two pipes, and reads process facts from /proc.
// The constructor spawns the child and keeps the read ends; Pump moves what arrives into lines,
// and both WaitForLine and Wait drive it, so output is collected only while one of them runs. Wait
// reaps the child and remembers that, which Signal and the destructor check before using the pid.
extern char** environ;

namespace qv::test {

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& arguments) {
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0) return;
    if (pipe2(err, O_CLOEXEC) != 0) {
        close(out[0]);
        close(out[1]);
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The duplicates lose the close-on-exec flag, so the child keeps only its standard descriptors
    // and none of the pipe ends.
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) == 0) {
        pid_ = pid;
    }
    posix_spawn_file_actions_destroy(&actions);
    // While the parent held a write end, the read end would never report end of file.
    close(out[1]);
    close(err[1]);
    stdout_fd_ = out[0];
    stderr_fd_ = err[0];
}

ChildProcess::~ChildProcess() {
    if (pid_ > 0 && !reaped_) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (stdout_fd_ >= 0) close(stdout_fd_);
    if (stderr_fd_ >= 0) close(stderr_fd_);
}

void ChildProcess::Pump(std::chrono::milliseconds timeout) {
    // poll skips a negative descriptor and leaves its revents zero, so an ended stream needs no
    // special case.
    pollfd fds[2] = {{stdout_fd_, POLLIN, 0}, {stderr_fd_, POLLIN, 0}};
    if (poll(fds, 2, static_cast<int>(timeout.count())) <= 0) return;
    struct Stream {
        int fd;
        std::string& partial;
        std::vector<std::string>& lines;
    } streams[2] = {{stdout_fd_, stdout_partial_, stdout_lines_},
                    {stderr_fd_, stderr_partial_, stderr_lines_}};
    for (int i = 0; i < 2; ++i) {
        // A hang-up must be read too: only a read of zero bytes marks the stream as ended.
        if ((fds[i].revents & (POLLIN | POLLHUP)) == 0) continue;
        char buffer[4096];
        const ssize_t got = read(streams[i].fd, buffer, sizeof buffer);
        if (got <= 0) {
            if (got == 0) {
                // The stream ended: stop polling it.
                if (i == 0)
                    stdout_fd_ = -1;
                else
                    stderr_fd_ = -1;
                close(streams[i].fd);
            }
            continue;
        }
        streams[i].partial.append(buffer, static_cast<std::size_t>(got));
        std::size_t end;
        // One read may hold several lines or part of one: "a\nb" yields "a" and keeps "b" until
        // its newline comes.
        while ((end = streams[i].partial.find('\n')) != std::string::npos) {
            streams[i].lines.push_back(streams[i].partial.substr(0, end));
            streams[i].partial.erase(0, end + 1);
        }
    }
}

std::optional<std::string> ChildProcess::WaitForLine(const std::string& prefix,
                                                     std::chrono::milliseconds timeout,
                                                     bool from_stderr) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Starts at zero on each call, so a line that arrived before the call, or matched an earlier
    // one, is found again.
    std::size_t checked = 0;
    for (;;) {
        const auto& lines = from_stderr ? stderr_lines_ : stdout_lines_;
        for (; checked < lines.size(); ++checked) {
            if (lines[checked].rfind(prefix, 0) == 0) return lines[checked];
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        if (stdout_fd_ < 0 && stderr_fd_ < 0) return std::nullopt;
        Pump(std::min(left, std::chrono::milliseconds(50)));
    }
}

void ChildProcess::Signal(int signal_number) {
    // Once reaped, the pid may belong to another process.
    if (pid_ > 0 && !reaped_) kill(pid_, signal_number);
}

std::optional<int> ChildProcess::Wait(std::chrono::milliseconds timeout) {
    if (pid_ <= 0) return std::nullopt;
    if (reaped_) return exit_status_;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        const pid_t done = waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            reaped_ = true;
            // For a child ended by a signal, exit_status_ stays as it was.
            if (WIFEXITED(status)) exit_status_ = WEXITSTATUS(status);
            // Collect what the child printed last.
            for (int i = 0; i < 20 && (stdout_fd_ >= 0 || stderr_fd_ >= 0); ++i) Pump(10ms);
            return exit_status_;
        }
        if (stdout_fd_ >= 0 || stderr_fd_ >= 0) {
            Pump(10ms);
        } else {
            std::this_thread::sleep_for(10ms);
        }
    }
    return std::nullopt;
}

long ResidentKiB(pid_t pid, const char* field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    while (status >> key) {
        // The key is compared with its colon, as in "VmRSS:". An absent field or process gives 0.
        if (key == field) {
            long value = 0;
            status >> value;
            return value;
        }
        status.ignore(1 << 16, '\n');
    }
    return 0;
}

std::string OwnCommandName() {
    // The kernel cuts this name to 15 characters.
    std::ifstream comm("/proc/self/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

}  // namespace qv::test
