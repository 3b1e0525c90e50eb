// The failed start's box, and the privilege request behind "Allow port".
#include "shell/start_failure_box.h"

#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

#include "shell/message_box.h"
#include "support/cp1252.h"

namespace qv {

// Asks the owner what to do about a failed start, and holds the steps for granting the port
// privilege. The box only returns an answer; acting on it is left to the caller. The path from
// FindSetcap goes into AllowPortsCommand, whose list RunCommand takes as it is, program first.
StartFailureAnswer AskAboutStartFailure(const StartFailure& failure, bool can_allow,
                                        int free_port) {
    MessageRequest request;
    request.text = "Error on loading winsock.";
    request.title = std::string(kProductName);
    request.detail = Cp1252ToUtf8(failure.reason);
    request.detail_shown = true;
    request.icon = MessageIcon::kWarning;
    // Runs parallel to `request.buttons`: entry i is what button i means, so both must grow
    // together. With `can_allow` false and `free_port` 8080, a privilege failure has "Use port
    // 8080" at index 0, giving kUsePort.
    std::vector<StartFailureAnswer> answers;
    const bool privilege = failure.kind == StartFailure::Kind::kPrivilege;
    if (privilege && can_allow) {
        request.buttons.push_back("Allow port " + std::to_string(failure.port));
        answers.push_back(StartFailureAnswer::kAllowPort);
    }
    if ((privilege || failure.kind == StartFailure::Kind::kInUse) && free_port > 0) {
        request.buttons.push_back("Use port " + std::to_string(free_port));
        answers.push_back(StartFailureAnswer::kUsePort);
    }
    const int chosen = AskMessageBox(request);
    // With no button offered, `answers` is empty and any result counts as kOk.
    if (chosen < 0 || static_cast<std::size_t>(chosen) >= answers.size()) {
        return StartFailureAnswer::kOk;
    }
    return answers[static_cast<std::size_t>(chosen)];
}

std::optional<std::string> FindSetcap(const std::vector<std::string>& directories) {
    QStringList paths;
    for (const std::string& directory : directories) {
        paths.append(QString::fromStdString(directory));
    }
    // Qt searches the PATH instead when `paths` is empty.
    const QString found = QStandardPaths::findExecutable(QStringLiteral("setcap"), paths);
    if (found.isEmpty()) return std::nullopt;
    return found.toStdString();
}

std::vector<std::string> AllowPortsCommand(const std::string& setcap,
                                           const std::string& executable) {
    // The capability is set on the file, so a process already running does not gain it.
    return {"pkexec", setcap, "cap_net_bind_service=+ep", executable};
}

bool PkexecAvailable() {
    return !QStandardPaths::findExecutable(QStringLiteral("pkexec")).isEmpty();
}

int RunCommand(const std::vector<std::string>& command) {
    // Keeps `command[0]` below from reading an empty vector.
    if (command.empty()) return -1;
    QStringList arguments;
    for (std::size_t i = 1; i < command.size(); ++i) {
        arguments.append(QString::fromStdString(command[i]));
    }
    // execute() returns -2 when the program cannot start and -1 when it crashed.
    return QProcess::execute(QString::fromStdString(command[0]), arguments);
}

}  // namespace qv
