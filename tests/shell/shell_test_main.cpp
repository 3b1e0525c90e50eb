// The widget tests' entry: one application object for the process, on a platform without a display.
#include <gtest/gtest.h>

#include <QApplication>
#include <csignal>

int main(int argc, char** argv) {
    // As in the program's own main: a client that resets while a file streams to it must not end
    // the process.
    std::signal(SIGPIPE, SIG_IGN);
    // The tests never show anything on a real display, and need none; the test list is read the
    // same way, before any environment of the test runner applies.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    return RUN_ALL_TESTS();
}
