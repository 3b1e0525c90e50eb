// Runs a program of the project as a child process whose output a test reads line by line.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace qv::test {

using namespace std::chrono_literals;

class ChildProcess {
  public:
    // Starts `program` with `arguments`; `started()` tells whether it runs.
    ChildProcess(const std::string& program, const std::vector<std::string>& arguments);
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    // Kills the child if it still runs, and reaps it.
    ~ChildProcess();

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

    // Waits for a line of standard output (or standard error) that begins with `prefix`; returns
    // the line without its end, or nothing after `timeout`. Lines read on the way are kept.
    std::optional<std::string> WaitForLine(const std::string& prefix,
                                           std::chrono::milliseconds timeout = 10s,
                                           bool from_stderr = false);
    // Every complete line read so far.
    const std::vector<std::string>& StdoutLines() const { return stdout_lines_; }
    const std::vector<std::string>& StderrLines() const { return stderr_lines_; }

    void Signal(int signal_number);
    // Waits for the child to end; returns its exit status, or nothing when it did not end in time
    // or ended by a signal.
    std::optional<int> Wait(std::chrono::milliseconds timeout = 10s);

  private:
    // Reads what is available within `timeout` into the line lists.
    void Pump(std::chrono::milliseconds timeout);

    pid_t pid_ = -1;
    int stdout_fd_ = -1;
    int stderr_fd_ = -1;
    std::string stdout_partial_;
    std::string stderr_partial_;
    std::vector<std::string> stdout_lines_;
    std::vector<std::string> stderr_lines_;
    std::optional<int> exit_status_;
    bool reaped_ = false;
};

// Peak and current resident memory of a process, in KiB, from /proc; 0 when unreadable.
long ResidentKiB(pid_t pid, const char* field = "VmRSS:");

// The test program's own command name, as /proc shows it to a search for a port's holder.
std::string OwnCommandName();

}  // namespace qv::test
