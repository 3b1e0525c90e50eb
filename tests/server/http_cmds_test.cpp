// Starting and stopping the server: what it shows, what state it keeps, and a failed start.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "server/answer/html_data.h"
#include "tests/kit/server_harness.h"

namespace qv::test {
namespace {

// Starts and stops a server inside a harness, then compares what the recording display was last
// shown with the fields of the state record. The checks shared between tests sit in two helpers:
// the stopped display is expected after a failed start as well as after a stop, while the cleared
// state is expected only after a stop, because a failed start leaves the record filled. The later
// tests also send requests over loopback, so that the effect of a stop on the port, the counters
// and the loaded socket elements shows.
void ExpectStoppedDisplay(const RecordingDisplay& display) {
    EXPECT_EQ(display.label_caption, "Inactive");
    EXPECT_EQ(display.label_pointer, kDefaultPointer);
    EXPECT_EQ(display.tray_tip, "Server Inactive");
    EXPECT_EQ(display.tray_image, TrayImage::kServerOff);
    EXPECT_EQ(display.start_caption, "&Start");
}

// Covers only the fields a stop resets. The root directory and the guestbook texts survive a stop,
// so they must not be added here.
void ExpectClearedState(const ServerState& state) {
    EXPECT_EQ(state.ServerPort, 0);
    EXPECT_EQ(state.ConnectionIndex, 0);
    EXPECT_EQ(state.MaxActiveRequests, 0);
    EXPECT_EQ(state.ActiveRequests, 0);
    EXPECT_EQ(state.NotFoundPage, "");
    EXPECT_EQ(state.DefaultPage, "");
}

TEST(StartServer, FillsTheStateAndShowsTheAddress) {
    ServerHarness h;
    h.display.start_visible = true;
    h.server->sckWS().SetLocalInterfaces(SingleInterface("192.0.2.49"));
    ASSERT_TRUE(h.Start());
    const ServerState& state = h.state();
    EXPECT_GT(state.ServerPort, 0);
    EXPECT_EQ(state.MaxActiveRequests, 100);
    EXPECT_EQ(state.ConnectionIndex, 0);
    EXPECT_EQ(state.ActiveRequests, 0);
    EXPECT_EQ(state.DefaultPage, "index.html");
    EXPECT_EQ(state.NotFoundPage, BuildNotFoundPage());

    // Off port 80 the address carries the port.
    const std::string address = "http://192.0.2.49:" + std::to_string(state.ServerPort) + "/";
    EXPECT_EQ(h.display.label_caption, address);
    EXPECT_EQ(h.display.label_pointer, kCustomPointer);
    EXPECT_EQ(h.display.tray_tip, "Server Active - " + address);
    EXPECT_EQ(h.display.tray_image, TrayImage::kServerOn);
    EXPECT_EQ(h.display.start_caption, "S&top");
    // The buttons are the callers' to swap.
    EXPECT_TRUE(h.display.start_visible);
    EXPECT_TRUE(h.display.messages.empty());
}

TEST(StartServer, OnATakenPortShowsTheErrorAndStaysStopped) {
    TakenPort taken;
    ServerSeams seams = TestSeams();
    // The port is already held by `taken`, which is declared before the harness and so stays
    // occupied until the harness is gone.
    seams.listen_port = taken.port();
    ServerHarness h(seams);
    EXPECT_FALSE(h.Start());
    ASSERT_EQ(h.display.messages.size(), 1u);
    EXPECT_EQ(h.display.messages[0].first, "Error on loading winsock.");
    EXPECT_NE(h.display.messages[0].second, "");
    ExpectStoppedDisplay(h.display);
    // The state record was filled before the listen failed.
    EXPECT_EQ(h.state().MaxActiveRequests, 100);
}

TEST(StopServer, WhenNeverStartedShowsTheStoppedStateAndClears) {
    ServerHarness h;
    // Hidden beforehand, so the expectation below can only be met if the stop itself shows the
    // button again.
    h.display.start_visible = false;
    h.server->StopServer();
    ExpectStoppedDisplay(h.display);
    EXPECT_TRUE(h.display.start_visible);
    ExpectClearedState(h.state());
}

TEST(StopServer, ClearsTheStateButKeepsDirectoryAndGuestbookTexts) {
    ServerHarness h;
    WriteFile(h.root / "index.html", "home");
    ASSERT_TRUE(h.Start());
    h.state().GuestbookHeader = "header";
    h.state().GuestbookFooter = "footer";
    EXPECT_EQ(h.Get("GET / HTTP/1.0\r\n\r\n").bytes, "home\r\n");
    // The stop sets ServerPort back to 0, so the port is noted first for the connection attempt
    // that follows.
    const int port = h.port();

    h.server->StopServer();
    ExpectStoppedDisplay(h.display);
    ExpectClearedState(h.state());
    EXPECT_EQ(h.state().GuestbookHeader, "header");
    EXPECT_EQ(h.state().GuestbookFooter, "footer");
    EXPECT_EQ(h.state().ServerRoot, h.root.path());
    const int after_stop = ConnectLoopback(port);
    // A negative descriptor means that the connection failed, which is the wanted outcome here.
    EXPECT_LT(after_stop, 0) << "still listening after the stop";
    if (after_stop >= 0) close(after_stop);

    // The next start serves the same directory.
    ASSERT_TRUE(h.server->StartServer());
    EXPECT_EQ(h.Get("GET / HTTP/1.0\r\n\r\n").bytes, "home\r\n");
    // One request since the restart gives 1; a count carried over the stop would give 2.
    EXPECT_EQ(h.state().ConnectionIndex, 1);
}

TEST(StopServer, AfterARefusalUnloadsEveryElement) {
    ServerHarness h;
    ASSERT_TRUE(h.Start());
    // Lowered after the start, since starting sets the limit to 100.
    h.state().MaxActiveRequests = 3;
    const int port = h.port();
    std::vector<int> idle;
    h.WithClient([&] {
        for (int i = 0; i < 2; ++i) idle.push_back(ConnectLoopback(port));
        return 0;
    });
    // Both idle connections have to be counted before the next request, or that request could
    // still find room.
    ASSERT_TRUE(h.RunUntil([&] { return h.state().ActiveRequests == 2; }));
    // With 2 connections active and a limit of 3, the next one is already refused without a byte.
    // It still advances ConnectionIndex to 3, but leaves only the two idle elements loaded.
    EXPECT_TRUE(h.Get("GET / HTTP/1.0\r\n\r\n", 5s).bytes.empty());
    EXPECT_EQ(h.state().ConnectionIndex, 3);
    EXPECT_EQ(h.server->sckWS().LoadedIndexes().size(), 2u);

    h.server->StopServer();
    EXPECT_TRUE(h.server->sckWS().LoadedIndexes().empty());
    // The clients close only after the check, so the elements were unloaded by the stop and not by
    // clients leaving.
    for (int fd : idle) close(fd);
}

}  // namespace
}  // namespace qv::test
