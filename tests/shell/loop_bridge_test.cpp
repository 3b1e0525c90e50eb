// Tests of the server loop's embedding in Qt's loop.
#include "shell/loop_bridge.h"

#include <gtest/gtest.h>

#include "server/net/event_loop.h"
#include "tests/shell/shell_kit.h"

namespace qv::test {
namespace {

TEST(LoopBridge, RunsTheLoopsTimersFromQtsLoop) {
    EventLoop loop;
    {
        LoopBridge bridge(loop);
        int fired = 0;
        LoopTimer timer(loop, [&fired] { ++fired; });
        // A repeating timer is due again after each pass, so the bridge must re-arm every time.
        timer.Start(20, 20);
        bridge.Kick();
        EXPECT_TRUE(RunEventsUntil([&fired] { return fired >= 3; }, 5s));
    }
    EXPECT_TRUE(loop.Close());
}

}  // namespace
}  // namespace qv::test
