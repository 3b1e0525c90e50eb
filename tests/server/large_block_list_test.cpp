// A large block list read off the loop: pages answered meanwhile under the rules in force before,
// a change meanwhile superseding the reading, and a server stopped while a reading is held.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/kit/read_gate.h"
#include "tests/kit/requests.h"
#include "tests/kit/server_harness.h"

namespace qv::test {
namespace {

using namespace std::chrono_literals;

ServerSeams Seams(ReadGate* gate) {
    ServerSeams seams = TestSeams();
    seams.own_addresses = [] { return std::vector<std::string>{"198.51.100.10"}; };
    if (gate != nullptr) {
        // Any file past a kilobyte goes to the thread, so the files stay small.
        seams.block_list.largest_read_on_loop = 1024;
        seams.block_list.before_read = [gate] { gate->Hold(); };
    }
    return seams;
}

class LargeBlockList : public ::testing::Test {
  protected:
    // With `held`, the readings wait at the gate.
    void Start(bool held) {
        h = std::make_unique<ServerHarness>(Seams(held ? &gate : nullptr));
        WriteFile(h->root / "index.html", "home");
        ASSERT_TRUE(h->Start());
        h->server->sckWS().SetPeerAddressRewrite([this](const std::string&) { return peer; });
    }
    bool AnsweredFor(const std::string& address) {
        peer = address;
        return h->Get(Get("/"), 5s).bytes == "home\r\n";
    }
    // Whether `address` is refused within a few seconds, asked again and again.
    bool RefusedSoon(const std::string& address) {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (AnsweredFor(address)) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(2ms);
        }
        return true;
    }
    bool Noticed(const std::string& part) const {
        for (const std::string& notice : h->display.notices) {
            if (notice.find(part) != std::string::npos) return true;
        }
        return false;
    }
    std::string RulesPath() const { return h->app / "blocked.ini"; }
    // Puts a new file in the place of the rules, as an editor saving it does: a reading in
    // progress still reads the file it opened.
    void ReplaceRules(const std::string& text) const {
        WriteFile(RulesPath() + ".tmp", text);
        std::filesystem::rename(RulesPath() + ".tmp", RulesPath());
    }
    // A file the thread reads: `rules`, then a long comment.
    static std::string Padded(const std::string& rules) {
        return rules + "#" + std::string(4096, '-') + "\r\n";
    }

    // Declared first, so it outlives the reader's thread that waits at it.
    ReadGate gate;
    std::unique_ptr<ServerHarness> h;
    std::string peer;
};

// No seam: 200,000 lines are read on the thread, and the connection that finds the change is still
// judged by the rules before.
TEST_F(LargeBlockList, ALargeFileTakesEffectOnceReadWithTheRulesBeforeInForceMeanwhile) {
    Start(false);
    WriteFile(RulesPath(), "10.0.0.0/8\r\n");
    EXPECT_FALSE(AnsweredFor("10.1.2.3"));
    std::string text;
    for (int i = 0; i < 200000; ++i) {
        text += "11." + std::to_string(i >> 16) + "." + std::to_string((i >> 8) & 0xFF) + "." +
                std::to_string(i & 0xFF) + "\r\n";
    }
    WriteFile(RulesPath(), text + "bogus\r\n");
    EXPECT_FALSE(AnsweredFor("10.1.2.3")) << "the new rules were in force at once";
    EXPECT_TRUE(RefusedSoon("11.3.13.63"));
    EXPECT_TRUE(AnsweredFor("10.1.2.3"));
    EXPECT_TRUE(AnsweredFor("11.3.13.64"));
    EXPECT_TRUE(Noticed("line 200001 \"bogus\" ignored"));
}

TEST_F(LargeBlockList, PagesAreAnsweredWhileItIsReadUnderTheRulesBefore) {
    Start(true);
    WriteFile(RulesPath(), "10.0.0.0/8\r\n");
    EXPECT_FALSE(AnsweredFor("10.1.2.3"));
    WriteFile(RulesPath(), Padded("11.0.0.0/8\r\nbogus\r\n"));
    // This connection finds the change and starts the reading, which the gate holds.
    EXPECT_TRUE(AnsweredFor("172.16.0.1"));
    ASSERT_TRUE(gate.Entered(1));
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(AnsweredFor("172.16.0.1"));
    EXPECT_FALSE(AnsweredFor("10.1.2.3"));
    EXPECT_TRUE(AnsweredFor("11.0.0.1"));
    EXPECT_TRUE(h->server->Blocks().Reading());
    EXPECT_EQ(h->server->Blocks().Rules(h->loop.Now(), h->display).size(), 1u);
    EXPECT_FALSE(Noticed("bogus"));

    gate.Pass(1);
    ASSERT_TRUE(h->RunUntil([&] { return !h->server->Blocks().Reading(); }));
    EXPECT_FALSE(AnsweredFor("11.0.0.1"));
    EXPECT_TRUE(AnsweredFor("10.1.2.3"));
    EXPECT_EQ(h->server->Blocks().Rules(h->loop.Now(), h->display).size(), 2u);
    EXPECT_TRUE(Noticed("line 2 \"bogus\" ignored"));
}

// A change found while a reading is held supersedes it, whether the new file is read on the
// thread too or, small, at once on the loop: the held reading is never applied.
TEST_F(LargeBlockList, AChangeWhileItIsReadSupersedesTheReading) {
    Start(true);
    struct Row {
        const char* name;
        std::string then;
        // An address the changed file blocks.
        std::string blocked;
        // Whether the change is in force for the connection that finds it.
        bool at_once;
    };
    const Row rows[] = {
        {"a small file", "12.0.0.0/8\r\n", "12.0.0.1", true},
        {"a large file", Padded("13.0.0.0/8\r\n"), "13.0.0.1", false},
    };
    int readings = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each superseded file names itself in a line that would be reported were it applied.
        const std::string superseded = "superseded-" + std::string(row.name);
        WriteFile(RulesPath(), Padded("11.0.0.0/8\r\n" + superseded + "\r\n"));
        EXPECT_TRUE(AnsweredFor("172.16.0.1"));
        ASSERT_TRUE(gate.Entered(++readings));
        ReplaceRules(row.then);
        EXPECT_EQ(AnsweredFor(row.blocked), !row.at_once);
        if (!row.at_once) ++readings;
        gate.Pass(readings);
        ASSERT_TRUE(h->RunUntil([&] { return !h->server->Blocks().Reading(); }));
        EXPECT_TRUE(RefusedSoon(row.blocked));
        EXPECT_TRUE(AnsweredFor("11.0.0.1"));
    }
    // The thread reads in turn, so the last reading came after every one it superseded was done
    // with: none of them came late.
    EXPECT_FALSE(Noticed("superseded-"));
}

// The reader's thread is held in a reading while the server stops and goes: the reading ends
// without being applied and the loop closes with nothing open (the harness checks it).
TEST_F(LargeBlockList, StoppingTheServerWhileAReadingIsHeldIsClean) {
    Start(true);
    WriteFile(RulesPath(), Padded("11.0.0.0/8\r\n"));
    EXPECT_TRUE(AnsweredFor("172.16.0.1"));
    ASSERT_TRUE(gate.Entered(1));
    std::thread release([this] {
        std::this_thread::sleep_for(50ms);
        gate.Pass(1);
    });
    h.reset();
    release.join();
}

}  // namespace
}  // namespace qv::test
