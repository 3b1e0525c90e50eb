// Tests of the program's directories: which paths are directories, the per-user data directory
// and where the stores live.
#include "shell/host_directories.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "tests/kit/temp_dir.h"
#include "tests/shell/scoped_env.h"

namespace qv::test {
namespace {

// Checks where the program keeps its data: what counts as a directory, where the per-user
// directory lies and which directory the stores end up in. The first two run as tables of rows,
// and the last uses a fixture that builds a small installation in one temporary directory and only
// names the user directory in another. Whether the program directory is writable is passed as a
// plain argument, so no test has to change real permissions.
TEST(IsDirectory, FollowsSymlinksAndRefusesEverythingElse) {
    TempDir dir;
    MakeDirectories(dir / "sub");
    WriteFile(dir / "file", "");
    std::filesystem::create_symlink(dir / "sub", dir / "to-sub");
    std::filesystem::create_symlink(dir / "file", dir / "to-file");
    // The target was never created, so this link exists while what it points to does not;
    // create_symlink does not look at the target.
    std::filesystem::create_symlink(dir / "gone", dir / "dangling");
    struct Row {
        const char* name;
        std::string path;
        bool expected;
    };
    const Row rows[] = {
        {"a directory", dir / "sub", true},
        {"a link to a directory", dir / "to-sub", true},
        {"a file", dir / "file", false},
        {"a link to a file", dir / "to-file", false},
        {"a dangling link", dir / "dangling", false},
        {"missing", dir / "missing", false},
        {"empty", "", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(IsDirectory(row.path), row.expected);
    }
}

TEST(UserDataDirectory, TakesAbsoluteEnvironmentPathsOnly) {
    const passwd* entry = getpwuid(getuid());
    ASSERT_NE(entry, nullptr);
    // The last resort comes from the password database, because the rows that reach it have an
    // unset or relative HOME.
    const std::string from_passwd = std::string(entry->pw_dir) + "/.local/share/quorvane";
    struct Row {
        const char* name;
        std::optional<std::string> data_home;
        std::optional<std::string> home;
        std::string expected;
    };
    // The rows go down the order of choice. A relative value is passed over as if unset: "data"
    // with the home "/home/a" gives "/home/a/.local/share/quorvane".
    const Row rows[] = {
        {"data home", std::string("/data"), std::string("/home/a"), "/data/quorvane"},
        {"relative data home", std::string("data"), std::string("/home/a"),
         "/home/a/.local/share/quorvane"},
        {"no data home", std::nullopt, std::string("/home/a"), "/home/a/.local/share/quorvane"},
        {"relative home", std::nullopt, std::string("home/a"), from_passwd},
        {"no home", std::nullopt, std::nullopt, from_passwd},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Both variables must stay in force until the call below has returned, so they are objects
        // of the loop body.
        const ScopedEnv data_home("XDG_DATA_HOME", row.data_home);
        const ScopedEnv home("HOME", row.home);
        EXPECT_EQ(UserDataDirectory(), row.expected);
    }
}

// An installed layout: prefix/bin holds the program, prefix/share/quorvane/www the sample site.
class ApplicationDirectoryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        MakeDirectories(prefix_ / "bin");
        WriteFile(prefix_ / "share/quorvane/www/index.html", "sample index");
        WriteFile(prefix_ / "share/quorvane/www/addguest.html", "sample form");
    }
    std::string Bin() const { return prefix_ / "bin"; }
    // Names the user directory without creating it, so that a test can tell whether resolving did.
    std::string User() const { return home_ / "quorvane"; }

    TempDir prefix_;
    TempDir home_;
};

TEST_F(ApplicationDirectoryTest, AWritableProgramDirectoryKeepsEverythingBesideTheProgram) {
    EXPECT_EQ(ResolveApplicationDirectory(Bin(), true, User()), Bin());
    EXPECT_FALSE(std::filesystem::exists(User()));
}

TEST_F(ApplicationDirectoryTest, ASystemWideInstallUsesTheUserDirectoryWithTheSampleSite) {
    EXPECT_EQ(ResolveApplicationDirectory(Bin(), false, User()), User());
    EXPECT_EQ(ReadFile(User() + "/index.html"), "sample index");
    EXPECT_EQ(ReadFile(User() + "/addguest.html"), "sample form");

    // The owner's own pages are never overwritten.
    WriteFile(User() + "/index.html", "my page");
    // This time the directory already exists and holds an index page, so a copy made without a
    // check would replace it.
    ResolveApplicationDirectory(Bin(), false, User());
    EXPECT_EQ(ReadFile(User() + "/index.html"), "my page");

    // Once the program has run there, a page the owner removed stays removed.
    WriteFile(User() + "/Quorvane.ini", "[Quorvane Options]\r\n");
    std::filesystem::remove(User() + "/addguest.html");
    ResolveApplicationDirectory(Bin(), false, User());
    EXPECT_FALSE(std::filesystem::exists(User() + "/addguest.html"));
}

}  // namespace
}  // namespace qv::test
