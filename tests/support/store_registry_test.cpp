// Tests of the registry of written and refused stores, one per owner.
#include "support/store_registry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/store_file.h"
#include "tests/kit/temp_dir.h"

namespace qv {
namespace {

using test::TempDir;

struct stat StatOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st;
}

TEST(StoreRegistry, TellsEachRefusedPathOnceEvenToANoticeThatRefusesAgain) {
    std::vector<std::string> heard;
    StoreRegistry* self = nullptr;
    StoreRegistry stores([&](const std::string& path) {
        heard.push_back(path);
        // A notice that itself comes upon refused stores, a known one and a new one.
        self->NoteRefused("a");
        self->NoteRefused("b");
    });
    self = &stores;
    stores.NoteRefused("a");
    stores.NoteRefused("a");
    stores.NoteRefused("c");
    EXPECT_EQ(heard, (std::vector<std::string>{"a", "b", "c"}));

    StoreRegistry silent;
    silent.NoteRefused("a");
    silent.NoteRefused("a");
}

TEST(StoreRegistry, KnowsOnlyTheLatestIdentityOfAStoreWhileItsPathLeadsToIt) {
    TempDir app;
    const std::string path = app / "counter.ini";
    StoreRegistry stores;
    ASSERT_FALSE(ReplaceFileAtomically(stores, path, " 1 \r\n"));
    const struct stat first = StatOf(path);
    EXPECT_TRUE(stores.IsWrittenStore(first.st_dev, first.st_ino));

    // The old file stays open, so the new one cannot take its inode number.
    const int old_fd = OpenStoreForReading(stores, path);
    ASSERT_GE(old_fd, 0);
    ASSERT_FALSE(ReplaceFileAtomically(stores, path, " 2 \r\n"));
    const struct stat second = StatOf(path);
    EXPECT_FALSE(stores.IsWrittenStore(first.st_dev, first.st_ino)) << "the replaced version";
    EXPECT_TRUE(stores.IsWrittenStore(second.st_dev, second.st_ino));
    close(old_fd);
    EXPECT_EQ(stores.WriteCount(), 2u);

    ASSERT_EQ(unlink(path.c_str()), 0);
    EXPECT_FALSE(stores.IsWrittenStore(second.st_dev, second.st_ino)) << "a deleted store";
}

TEST(StoreRegistry, SharesNothingWithAnotherRegistry) {
    TempDir app;
    const std::string written = app / "guestbook.ini";
    const std::string refused = app / "Log.log";
    test::MakeDirectories(refused);
    std::vector<std::string> first_heard, second_heard;
    StoreRegistry first([&](const std::string& path) { first_heard.push_back(path); });
    StoreRegistry second([&](const std::string& path) { second_heard.push_back(path); });

    ASSERT_FALSE(AppendWhole(first, written, "entry\r\n"));
    EXPECT_TRUE(AppendWhole(first, refused, "entry\r\n"));
    const struct stat st = StatOf(written);
    EXPECT_TRUE(first.IsWrittenStore(st.st_dev, st.st_ino));
    EXPECT_FALSE(second.IsWrittenStore(st.st_dev, st.st_ino));
    EXPECT_EQ(second.WriteCount(), 0u);
    EXPECT_TRUE(second_heard.empty());

    // The second owner is told of the store even though the first one already was.
    EXPECT_EQ(OpenStoreForReading(second, refused), -1);
    EXPECT_EQ(first_heard, std::vector<std::string>{refused});
    EXPECT_EQ(second_heard, std::vector<std::string>{refused});
}

}  // namespace
}  // namespace qv
