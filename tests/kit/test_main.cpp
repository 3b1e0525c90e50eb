// The entry of the test programs: GoogleTest's, with SIGPIPE ignored as the programs' own mains do.
#include <gtest/gtest.h>

#include <csignal>

int main(int argc, char** argv) {
    // The server streams files to clients that may reset midway; the programs ignore SIGPIPE in
    // their main, and so must every test program that runs the server in its own process.
    std::signal(SIGPIPE, SIG_IGN);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
