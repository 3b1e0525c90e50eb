// The entry interval's memory: one entry per address and interval, and a bounded memory.
#include "objects/guestbook_guard.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(EntryIntervalGate, PermitsOneEntryPerAddressAndInterval) {
    EntryIntervalGate gate;
    EXPECT_TRUE(gate.Permit("10.0.0.1", 1'000, 60));
    EXPECT_FALSE(gate.Permit("10.0.0.1", 60'999, 60));
    EXPECT_TRUE(gate.Permit("10.0.0.2", 2'000, 60));
    // A refused entry does not push the next permitted one further away.
    EXPECT_TRUE(gate.Permit("10.0.0.1", 61'000, 60));
    EXPECT_FALSE(gate.Permit("10.0.0.1", 61'001, 60));
    // Off: every entry passes and nothing is remembered.
    EntryIntervalGate off;
    EXPECT_TRUE(off.Permit("10.0.0.1", 0, 0));
    EXPECT_TRUE(off.Permit("10.0.0.1", 0, 0));
    EXPECT_EQ(off.Remembered(), 0u);
}

TEST(EntryIntervalGate, ForgetsTheOldestAddressPastItsBound) {
    EntryIntervalGate gate;
    for (std::size_t i = 0; i <= EntryIntervalGate::kRemembered; ++i) {
        ASSERT_TRUE(gate.Permit("a" + std::to_string(i), i, 600));
    }
    EXPECT_EQ(gate.Remembered(), EntryIntervalGate::kRemembered);
    // The first address was forgotten, the second is still remembered.
    EXPECT_TRUE(gate.Permit("a0", 5'000, 600));
    EXPECT_FALSE(gate.Permit("a2", 5'000, 600));
}

}  // namespace
}  // namespace qv
