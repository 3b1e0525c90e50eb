// The desktop program: the main window on Qt's loop, with the server's loop inside it.
#include <unistd.h>

#include <QApplication>
#include <QTimer>
#include <csignal>
#include <string>

#include "host/memory_tuning.h"
#include "server/net/event_loop.h"
#include "shell/autostart.h"
#include "shell/frm_main.h"

int main(int argc, char** argv) {
    // A client that goes away while a file is streamed to it must not end the process.
    std::signal(SIGPIPE, SIG_IGN);
    qv::TuneAllocatorForPages();
    // The window's size is designed with its menu bar inside it, also on desktops with a global
    // menu.
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeMenuBar);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quorvane"));
    QApplication::setApplicationVersion(QStringLiteral("1.0"));
    QGuiApplication::setDesktopFileName(QStringLiteral("quorvane"));
    // Hidden to the tray is not closed: only Exit ends the program.
    QApplication::setQuitOnLastWindowClosed(false);

    bool restart = false;
    int status = 0;
    {
        qv::frmMain window;
        QApplication::setWindowIcon(window.windowIcon());
        if (!window.Form_Load()) return 0;
        window.SetUnloadedHandler([] { QCoreApplication::quit(); });

        // SIGTERM and SIGINT unload the window as File > Exit does. The watchers' callbacks run
        // inside a pass of the server's loop, so the unload is handed to Qt's loop.
        auto unload = [&window] {
            QTimer::singleShot(0, &window, [&window] { window.Form_Unload(); });
        };
        const qv::SignalWatcher on_terminate(window.Loop(), SIGTERM, unload);
        const qv::SignalWatcher on_interrupt(window.Loop(), SIGINT, unload);
        // The loop takes up the new watchers at its next pass.
        window.KickLoop();

        status = QApplication::exec();
        restart = window.RestartRequested();
    }
    // The window is gone with its lock: the executable starts anew with its new capability.
    if (restart) {
        const std::string executable = qv::OwnExecutable();
        char* const arguments[] = {argv[0], nullptr};
        execv(executable.c_str(), arguments);
    }
    return status;
}
