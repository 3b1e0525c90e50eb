// Tests of the listing reader: reads on its own thread shared among the requests that wait, kept
// listings given at once, folders changed read anew, and waiting requests that go or a reader
// that stops while a read is held.
#include "server/listing_reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/kit/read_gate.h"
#include "tests/kit/temp_dir.h"

namespace qv {
namespace {

using namespace std::chrono_literals;

// Asks a ListingReader for a temporary folder's listing and turns the event loop by hand until the
// answer arrives. Ask passes an open folder and a callback that stores the listing in a variable
// of the test, and RunUntil turns the loop so that finished reads are delivered. Between the two a
// test can look at who is waiting or make a request go. Pointer comparisons and the count of reads
// show whether requests shared a listing or caused a new read.
std::vector<std::string> Names(const ListedFolder& listed) {
    std::vector<std::string> names;
    for (std::size_t i = 0; i < listed.snapshot.Count(); ++i) {
        names.emplace_back(listed.snapshot.At(i).name);
    }
    return names;
}

class ListingReaderTest : public ::testing::Test {
  protected:
    // The reader has to go before the loop is closed, since its handles live on that loop. The
    // check runs after every test of the fixture.
    ~ListingReaderTest() override {
        reader.reset();
        EXPECT_TRUE(loop.Close()) << "the loop still has open handles";
    }

    // Asks for `root`'s listing; the answer lands in `*into`.
    void Ask(ListingReader::Ticket ticket, std::shared_ptr<const ListedFolder>* into) {
        // Each call opens the folder afresh and gives the descriptor away. The callback writes
        // through a bare pointer, so the variable must live until the request is answered or
        // forgotten, or the reader is gone. With a kept listing the callback runs before Ask
        // returns.
        reader->Ask(
            ticket, UniqueFd(open(root.path().c_str(), O_RDONLY | O_DIRECTORY)), root.path(), {},
            [into](std::shared_ptr<const ListedFolder> listed) { *into = std::move(listed); });
    }

    // The short sleep gives the reader's thread time to work between turns. The deadline turns a
    // lost answer into a failed test instead of a hang, and the final call of done() counts a
    // condition met in the last turn.
    bool RunUntil(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            loop.RunOnce(false);
            std::this_thread::sleep_for(1ms);
        }
        return done();
    }

    test::TempDir root;
    EventLoop loop;
    // Declared after the loop because members are initialised in order and the reader is built on
    // it.
    std::unique_ptr<ListingReader> reader = std::make_unique<ListingReader>(loop);
};

TEST_F(ListingReaderTest, OneReadServesEveryRequestWaitingAndTheNextAtOnce) {
    for (const char* name : {"b", "a", "c"}) test::WriteFile(root / name, "x");
    // Lets the folder's last change fall into an earlier tick, as otherwise the listing would not
    // be kept for the third request.
    test::WaitPastLastChange(root.path());
    std::shared_ptr<const ListedFolder> first;
    std::shared_ptr<const ListedFolder> second;
    Ask(1, &first);
    Ask(2, &second);
    EXPECT_EQ(first, nullptr) << "read on the loop";
    EXPECT_EQ(reader->Waiting(), 2u);
    ASSERT_TRUE(RunUntil([&] { return first && second; }));
    // Equal pointers: both requests were given the same listing, not two equal copies.
    EXPECT_EQ(first, second);
    EXPECT_EQ(Names(*first), (std::vector<std::string>{"a", "b", "c"}));

    std::shared_ptr<const ListedFolder> third;
    Ask(3, &third);
    // No turn of the loop lies between asking and this check, so the answer was given inside Ask.
    EXPECT_EQ(third, first) << "not given at once from the kept listing";
    EXPECT_EQ(reader->Reads(), 1u);
}

TEST_F(ListingReaderTest, AFolderChangedBetweenTwoRequestsIsReadAnew) {
    test::WriteFile(root / "a", "x");
    // With the first listing kept, the second read below can only be due to the new file.
    test::WaitPastLastChange(root.path());
    std::shared_ptr<const ListedFolder> before;
    Ask(1, &before);
    ASSERT_TRUE(RunUntil([&] { return before != nullptr; }));
    test::WriteFile(root / "b", "x");
    std::shared_ptr<const ListedFolder> after;
    Ask(2, &after);
    ASSERT_TRUE(RunUntil([&] { return after != nullptr; }));
    // The listing already given out still holds one name after the folder was read again.
    EXPECT_EQ(Names(*before), (std::vector<std::string>{"a"}));
    EXPECT_EQ(Names(*after), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(reader->Reads(), 2u);
}

TEST_F(ListingReaderTest, ARequestThatGoesIsNotAnsweredAndLeavesNothingWaiting) {
    test::WriteFile(root / "a", "x");
    std::shared_ptr<const ListedFolder> gone;
    std::shared_ptr<const ListedFolder> stays;
    Ask(1, &gone);
    Ask(2, &stays);
    // Comes before any turn of the loop, so the read cannot have been delivered yet.
    reader->Forget(1);
    EXPECT_EQ(reader->Waiting(), 1u);
    ASSERT_TRUE(RunUntil([&] { return stays != nullptr; }));
    // The other request has been answered from the read by now, so this one was passed over and is
    // not merely early.
    EXPECT_EQ(gone, nullptr);
    EXPECT_EQ(reader->Waiting(), 0u);
}

TEST_F(ListingReaderTest, AnUnreadableFolderGivesAnEmptyListingAtOnce) {
    std::shared_ptr<const ListedFolder> listed;
    // An empty descriptor stands for a folder that could not be opened. The callback still gets a
    // listing, with no entries and not null, and without a turn of the loop.
    reader->Ask(
        1, UniqueFd(), root.path(), {},
        [&listed](std::shared_ptr<const ListedFolder> given) { listed = std::move(given); });
    ASSERT_NE(listed, nullptr);
    EXPECT_EQ(listed->snapshot.Count(), 0u);
}

// The reader stops while its thread is held in a read of a large folder: the read ends early, no
// request is answered, and the loop is left with nothing open.
TEST_F(ListingReaderTest, StoppingWhileAReadIsHeldIsClean) {
    for (int i = 0; i < 1000; ++i) test::WriteFile(root / ("f" + std::to_string(i)), "");
    test::ReadGate gate;
    ListingReaderSeams seams;
    seams.before_read = [&gate] { gate.Hold(); };
    // Replaces the fixture's reader by one with the gate. The new one is built before the old one
    // is destroyed, so both are briefly on the loop.
    reader = std::make_unique<ListingReader>(loop, seams);
    std::shared_ptr<const ListedFolder> listed;
    Ask(1, &listed);
    ASSERT_TRUE(gate.Entered(1));
    std::thread release([&gate] {
        std::this_thread::sleep_for(50ms);
        gate.Release();
    });
    // The gate is local to this test, so the reader must be gone before the test returns. The
    // release comes from another thread because this one is busy stopping the reader.
    reader.reset();
    release.join();
    // One more turn gives a late delivery its chance to run, so the null below shows that none was
    // left.
    loop.RunOnce(false);
    EXPECT_EQ(listed, nullptr);
}

}  // namespace
}  // namespace qv
