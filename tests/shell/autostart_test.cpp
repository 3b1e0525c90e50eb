// Tests of the desktop session's autostart entry.
#include "shell/autostart.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/kit/temp_dir.h"
#include "tests/shell/scoped_env.h"

namespace qv {
namespace {

TEST(Autostart, WritesAndRemovesTheEntryUnderTheConfigHome) {
    test::TempDir config;
    test::TempDir home;
    // Both variables point into temporary directories, so the test does not touch the real
    // session's entry. HOME names a different directory, so a path under config shows that
    // XDG_CONFIG_HOME wins.
    const test::ScopedEnv config_home("XDG_CONFIG_HOME", config.path());
    const test::ScopedEnv home_env("HOME", home.path());
    const std::string path = config / "autostart/quorvane.desktop";
    ASSERT_EQ(AutostartEntryPath(), path);
    EXPECT_FALSE(AutostartEnabled());

    // SetAutostart's result is true on failure, so ASSERT_FALSE here means that it worked.
    ASSERT_FALSE(SetAutostart(true, "/opt/q/quorvane"));
    EXPECT_TRUE(AutostartEnabled());
    const std::string text = test::ReadFile(path);
    EXPECT_NE(text.find("[Desktop Entry]\n"), std::string::npos);
    // The line breaks on both sides make the match cover a whole line, not a part of another key.
    EXPECT_NE(text.find("\nExec=\"/opt/q/quorvane\"\n"), std::string::npos);
    EXPECT_NE(text.find("\nType=Application\n"), std::string::npos);

    ASSERT_FALSE(SetAutostart(false, "/opt/q/quorvane"));
    EXPECT_FALSE(AutostartEnabled());
    // Removing what is not there is no failure.
    EXPECT_FALSE(SetAutostart(false, "/opt/q/quorvane"));
}

TEST(Autostart, FallsBackToDotConfigUnlessTheConfigHomeIsAbsolute) {
    test::TempDir home;
    const test::ScopedEnv home_env("HOME", home.path());
    // An unset-like empty value and a relative one are both ignored, and the path is built from
    // HOME instead.
    for (const char* config_home : {"", "relative/config"}) {
        SCOPED_TRACE(config_home);
        const test::ScopedEnv config_env("XDG_CONFIG_HOME", std::string(config_home));
        EXPECT_EQ(AutostartEntryPath(), home / ".config/autostart/quorvane.desktop");
    }
}

TEST(Autostart, ExecQuotesWhatTheDesktopWouldOtherwiseExpand) {
    struct Row {
        const char* name;
        std::string executable;
        std::string exec;
    };
    // Two layers of escaping add up. In the backslash row the path holds one backslash; quoting
    // for Exec makes it two, and the escaping of string values in the entry file makes it four. A
    // quote, dollar or backtick gets one backslash from the first layer and so two in the file. A
    // percent sign is doubled because a single one starts a field code.
    const Row rows[] = {
        {"space", "/home/a b/quorvane", "Exec=\"/home/a b/quorvane\"\n"},
        {"quote and dollar", "/x/\"$HOME`/q", "Exec=\"/x/\\\\\"\\\\$HOME\\\\`/q\"\n"},
        {"backslash", "/x\\y/q", "Exec=\"/x\\\\\\\\y/q\"\n"},
        {"percent", "/x/100%/q", "Exec=\"/x/100%%/q\"\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::optional<std::string> text = AutostartEntryText(row.executable);
        ASSERT_TRUE(text);
        EXPECT_NE(text->find("\n" + row.exec), std::string::npos) << *text;
    }
    // A value in the entry ends at the line break, so a path that holds one gives no text at all.
    EXPECT_FALSE(AutostartEntryText("/x/new\nline"));
}

TEST(Autostart, AFolderThatCannotBeMadeIsReportedAndNothingIsWritten) {
    test::TempDir config;
    // A file where the autostart folder should be.
    test::WriteFile(config / "autostart", "not a folder");
    const test::ScopedEnv config_home("XDG_CONFIG_HOME", config.path());
    EXPECT_TRUE(SetAutostart(true, "/opt/q/quorvane"));
    EXPECT_FALSE(AutostartEnabled());
}

}  // namespace
}  // namespace qv
