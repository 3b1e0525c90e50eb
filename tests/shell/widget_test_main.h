// The widget tests' entry, shared by each process of them: one application object for the
// process, on a platform without a display.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <csignal>
#include <functional>

namespace qv::test {

// Runs the tests of the process; `prepare` styles the application before any window is made.
inline int RunWidgetTests(int argc, char** argv, const std::function<void()>& prepare = {}) {
    // As in the program's own main: a client that resets while a file streams to it must not end
    // the process.
    std::signal(SIGPIPE, SIG_IGN);
    // The tests never show anything on a real display, and need none; the test list is read the
    // same way, before any environment of the test runner applies.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    if (prepare) prepare();
    return RUN_ALL_TESTS();
}

}  // namespace qv::test
