// Tests of the file watch: every way of changing the file is reported before the next ask, other
// files of its folder are not, and a folder that goes ends the watch with a change.
#include "support/file_watch.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "tests/kit/temp_dir.h"

namespace qv {
namespace {

using test::TempDir;
using test::WriteFile;

// Puts a FileWatch on one file in a fresh folder, makes a single change and asks at once whether
// something was reported. The watch is tied to the file's name: creating it, replacing it or
// moving it away all count, while its neighbours in the folder do not. TakeChanges clears what it
// reports, so the order of asks matters: once before the change, once after it and once more to
// find nothing left.
TEST(FileWatch, ReportsEachChangeOfTheFileOnly) {
    struct Row {
        const char* name;
        bool file_exists_before;
        std::function<void(const TempDir&)> change;
        bool reported;
    } rows[] = {
        {"created", false, [](const TempDir& d) { WriteFile(d / "list.ini", "a"); }, true},
        {"written in place", true, [](const TempDir& d) { WriteFile(d / "list.ini", "b"); }, true},
        {"replaced by a rename", true,
         [](const TempDir& d) {
             // The new content is written under another name, so the only event for list.ini
             // itself is the rename over it.
             WriteFile(d / "list.ini.new", "c");
             std::filesystem::rename(d / "list.ini.new", d / "list.ini");
         },
         true},
        {"removed", true, [](const TempDir& d) { std::filesystem::remove(d / "list.ini"); }, true},
        {"renamed away", true,
         [](const TempDir& d) { std::filesystem::rename(d / "list.ini", d / "old.ini"); }, true},
        {"its mode changed", true,
         [](const TempDir& d) { ASSERT_EQ(chmod((d / "list.ini").c_str(), 0600), 0); }, true},
        {"another file written", true, [](const TempDir& d) { WriteFile(d / "Log.log", "x"); },
         false},
        {"a file of a longer name", true, [](const TempDir& d) { WriteFile(d / "list.ini2", "x"); },
         false},
        {"nothing done", true, [](const TempDir&) {}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        // Written before the watch begins, so this write must not appear as a change. Without it
        // the file does not exist yet, and Watch still has to succeed.
        if (row.file_exists_before) WriteFile(dir / "list.ini", "old");
        FileWatch watch;
        ASSERT_TRUE(watch.Watch(dir / "list.ini"));
        EXPECT_FALSE(watch.TakeChanges()) << "nothing has changed since the watch began";
        row.change(dir);
        // Asked straight after the change, with no waiting, so the report has to be ready by then.
        EXPECT_EQ(watch.TakeChanges(), row.reported);
        EXPECT_FALSE(watch.TakeChanges()) << "a change is reported once";
        EXPECT_TRUE(watch.IsWatching());
    }
}

// The folder is what has to exist. Once it is moved the path no longer leads to the watched place,
// so the watch ends and each later ask answers true, which makes a caller read the file again
// instead of trusting an old copy.
TEST(FileWatch, AFolderThatGoesEndsTheWatchWithAChange) {
    TempDir dir;
    const std::string folder = dir / "app";
    std::filesystem::create_directory(folder);
    FileWatch watch;
    ASSERT_TRUE(watch.Watch(folder + "/list.ini"));
    std::filesystem::rename(folder, dir / "moved");
    EXPECT_TRUE(watch.TakeChanges());
    EXPECT_FALSE(watch.IsWatching());
    EXPECT_TRUE(watch.TakeChanges()) << "without a watch every ask may be a change";

    // A missing folder cannot be watched, unlike a missing file in an existing folder, and the
    // failed call leaves the object not watching.
    EXPECT_FALSE(watch.Watch(dir / "missing/list.ini"));
    EXPECT_FALSE(watch.IsWatching());
}

}  // namespace
}  // namespace qv
