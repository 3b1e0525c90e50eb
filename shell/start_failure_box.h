// The box that tells the owner why the server did not start and offers what would help.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host/start_failure.h"

namespace qv {

enum class StartFailureAnswer { kOk, kAllowPort, kUsePort };

// Shows "Error on loading winsock." with a warning icon and the failure's reason in the box; offers
// "Allow port N" where `can_allow` and the port needs a privilege, and "Use port M" (`free_port`)
// where the port needs a privilege or is in use. Returns the owner's answer.
StartFailureAnswer AskAboutStartFailure(const StartFailure& failure, bool can_allow, int free_port);

// Where setcap is looked for, in this order. pkexec runs its command with a minimal PATH that
// holds none of the system's own folders, so setcap is named by its path.
inline const std::vector<std::string> kSetcapDirectories = {"/usr/sbin", "/sbin", "/usr/bin"};

// The path of an executable setcap in the first of `directories` that holds one, or nothing.
std::optional<std::string> FindSetcap(const std::vector<std::string>& directories);

// The command that lets `executable` bind ports below 1024 with the setcap at `setcap`, asking for
// the right through pkexec.
std::vector<std::string> AllowPortsCommand(const std::string& setcap,
                                           const std::string& executable);

// Whether pkexec is on the PATH.
bool PkexecAvailable();

// Runs `command` (program first, no shell) and waits for it; returns its exit status, or a
// negative number when it could not run or did not end normally.
int RunCommand(const std::vector<std::string>& command);

}  // namespace qv
