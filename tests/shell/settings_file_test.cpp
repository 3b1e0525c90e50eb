// Tests of the settings file: reading options and effects from "Quorvane.ini" and writing it back.
#include "shell/settings_file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tests/kit/recording_display.h"
#include "tests/kit/temp_dir.h"

namespace qv {
namespace {

// Records the effects of a load in the order they come.
class RecordingEffects : public SettingsEffects {
  public:
    void HideWindow() override { calls.push_back("HideWindow"); }
    void ActivateServer() override { calls.push_back("ActivateServer"); }
    // The directory is recorded with the call, so one comparison checks both the order and the
    // argument. An empty directory gives "SetServerRoot:".
    void SetServerRoot(const std::string& directory) override {
        calls.push_back("SetServerRoot:" + directory);
    }
    // Emptied by LoadExisting() before each load, so it holds the effects of the latest load
    // alone.
    std::vector<std::string> calls;
};

// The braces in the tests fill these by position: Flags{1, 0, 1, 0, 0, 1} means Logging, Counter
// and ActivateOnStart on. They are ints, so a stored 2 does not compare equal to 1.
struct Flags {
    int Logging, Guestbook, Counter, Minimized, TempOffline, ActivateOnStart;
    bool operator==(const Flags&) const = default;
};

// Leaves out ServerDirectory, Headers and Listing, which the tests that care about them compare on
// their own.
Flags FlagsOf(const ServerOptions& o) {
    return {o.Logging, o.Guestbook, o.Counter, o.Minimized, o.TempOffline, o.ActivateOnStart};
}

// GoogleTest finds this through the namespace of Flags and prints "{L1 G0 C1 M0 T0 A1}" when a
// comparison fails. Without it a failure would show raw bytes.
void PrintTo(const Flags& f, std::ostream* os) {
    *os << "{L" << f.Logging << " G" << f.Guestbook << " C" << f.Counter << " M" << f.Minimized
        << " T" << f.TempOffline << " A" << f.ActivateOnStart << "}";
}

// An application directory, a server directory that passes the file test, and a loader.
class SettingsTest : public ::testing::Test {
  protected:
    // A load keeps a ServerRoot only if the directory holds an ordinary, visible file, so root_
    // needs one. app_ gets no settings file here, so each test starts with the file missing.
    void SetUp() override { test::WriteFile(root_ / "index.html", "<html></html>"); }

    std::string SettingsPath() const { return app_ / "Quorvane.ini"; }

    // Writes the text byte for byte, line ends included, and loads it over `options`. With the
    // default argument every flag starts at 0, so a flag that comes out as 1 was set by the text.
    ServerOptions Load(const std::string& text, ServerOptions options = {}) {
        test::WriteFile(SettingsPath(), text);
        return LoadExisting(std::move(options));
    }
    // Loads whatever lies at SettingsPath(), which lets a test put a directory, a link or nothing
    // there first. The options come by value, so the caller's own copy keeps the state from before
    // the load.
    ServerOptions LoadExisting(ServerOptions options = {}) {
        effects_.calls.clear();
        LoadSettings(stores_, app_.path(), options, effects_);
        return options;
    }

    // Serves the loads. The tests that save pass a registry of their own to SaveSettings().
    StoreRegistry stores_;
    test::TempDir app_;
    test::TempDir root_;
    RecordingEffects effects_;
};

// Minimized and ActivateOnStart go in as 1 and must come out as 0, which shows that the defaults
// overwrite them. TempOffline is tried with both values, since a single one could match a default
// by chance.
TEST_F(SettingsTest, MissingFileAppliesTheDefaultsAndLeavesTempOfflineAlone) {
    for (const int temp_offline : {0, 1}) {
        SCOPED_TRACE(temp_offline);
        ServerOptions before;
        before.TempOffline = temp_offline;
        before.Minimized = 1;
        before.ActivateOnStart = 1;
        const ServerOptions options = LoadExisting(before);
        EXPECT_EQ(FlagsOf(options), (Flags{1, 1, 1, 0, temp_offline, 0}));
        EXPECT_EQ(options.ServerDirectory, app_.path());
        // One effect only: the defaults neither hide the window nor start the server, even though
        // both options were on before the load.
        EXPECT_EQ(effects_.calls, std::vector<std::string>{"SetServerRoot:" + app_.path()});
    }
}

TEST_F(SettingsTest, UnreadableFileAppliesTheDefaults) {
    // A directory under the file's name cannot be read as text by any user, so this case also
    // holds when the tests run as root.
    test::MakeDirectories(SettingsPath());
    ServerOptions options = LoadExisting();
    EXPECT_EQ(FlagsOf(options), (Flags{1, 1, 1, 0, 0, 0}));
    EXPECT_EQ(options.ServerDirectory, app_.path());

    // The directory has to go before an ordinary file can take the same name.
    ASSERT_EQ(rmdir(SettingsPath().c_str()), 0);
    test::WriteFile(SettingsPath(), "");
    // Mode 0 stops an ordinary user but not root, so the load below runs through
    // AsOrdinaryOwnerOf(). The file is empty, and reading it would give all flags 0, so the
    // defaults prove that it was not read.
    ASSERT_EQ(chmod(SettingsPath().c_str(), 0), 0);
    const std::string app = app_.path();
    EXPECT_TRUE(test::AsOrdinaryOwnerOf(app_, [&] {
        const ServerOptions unreadable = LoadExisting();
        return FlagsOf(unreadable) == Flags{1, 1, 1, 0, 0, 0} && unreadable.ServerDirectory == app;
    }));
}

// An empty file differs from a missing one: no defaults apply, the flags keep the zeros they came
// with, and the directory stays empty instead of falling back to the application directory. The
// root is still announced once.
TEST_F(SettingsTest, EmptyFileLeavesEverythingOffAndTheServerDirectoryEmpty) {
    const ServerOptions options = Load("");
    EXPECT_EQ(FlagsOf(options), (Flags{0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(options.ServerDirectory, "");
    EXPECT_EQ(effects_.calls, std::vector<std::string>{"SetServerRoot:"});
}

TEST_F(SettingsTest, CrLfCrAndLfAllEndLines) {
    const std::string lines[] = {"[Quorvane Options]", "ServerRoot=" + root_.path(), "Logging=1",
                                 "Counter=1", "ActivateOnStart=1"};
    for (const char* ending : {"\r\n", "\n", "\r"}) {
        // PrintToString() shows the ending in escaped form, so a failure names "\r\n" and not an
        // invisible line break.
        SCOPED_TRACE(::testing::PrintToString(ending));
        std::string text;
        // Here the last line is ended too; the mixed text below covers a last line without an
        // ending.
        for (const std::string& line : lines) text += line + ending;
        const ServerOptions options = Load(text);
        EXPECT_EQ(FlagsOf(options), (Flags{1, 0, 1, 0, 0, 1}));
        EXPECT_EQ(options.ServerDirectory, root_.path());
    }
    // One text with all three endings: LF after Logging, two CRs that leave an empty line after
    // ServerRoot, CRLF after Counter, and the end of the file after ActivateOnStart. The header is
    // absent, so the keys count without it.
    const ServerOptions mixed =
        Load("Logging=1\nServerRoot=" + root_.path() + "\r\rCounter=1\r\nActivateOnStart=1");
    EXPECT_EQ(FlagsOf(mixed), (Flags{1, 0, 1, 0, 0, 1}));
    EXPECT_EQ(mixed.ServerDirectory, root_.path());
}

// The value is the one character just past the key and its separator. "Logging" has 7 characters,
// so index 8 decides: it is '1' in "Logging=1abc" and "Logging:1", but '=' in "Logging==1",
// "Logging =1" and "Logging = 1". The key must start the line and match in letter case.
TEST_F(SettingsTest, FlagLineSwitchesOnOnlyWithOneAtTheValuePosition) {
    struct Row {
        const char* name;
        std::string line;
        Flags expected;
    };
    const Row rows[] = {
        {"Logging", "Logging=1", {1, 0, 0, 0, 0, 0}},
        {"Guestbook", "Guestbook=1", {0, 1, 0, 0, 0, 0}},
        {"Counter", "Counter=1", {0, 0, 1, 0, 0, 0}},
        {"Minimized", "Minimized=1", {0, 0, 0, 1, 0, 0}},
        {"TempOffline", "TempOffline=1", {0, 0, 0, 0, 1, 0}},
        {"ActivateOnStart", "ActivateOnStart=1", {0, 0, 0, 0, 0, 1}},
        {"more text after the 1", "Logging=1abc", {1, 0, 0, 0, 0, 0}},
        {"another character for =", "Logging:1", {1, 0, 0, 0, 0, 0}},
        {"zero", "Logging=0", {0, 0, 0, 0, 0, 0}},
        {"two", "Logging=2", {0, 0, 0, 0, 0, 0}},
        {"nothing after =", "Logging=", {0, 0, 0, 0, 0, 0}},
        {"key alone", "Logging", {0, 0, 0, 0, 0, 0}},
        {"blanks around =", "Logging = 1", {0, 0, 0, 0, 0, 0}},
        {"blank before =", "Logging =1", {0, 0, 0, 0, 0, 0}},
        {"other letter case", "logging=1", {0, 0, 0, 0, 0, 0}},
        {"upper case", "LOGGING=1", {0, 0, 0, 0, 0, 0}},
        {"blank before the key", " Logging=1", {0, 0, 0, 0, 0, 0}},
        {"1 one position too far", "Logging==1", {0, 0, 0, 0, 0, 0}},
        {"unknown key", "Verbose=1", {0, 0, 0, 0, 0, 0}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each load starts from options that are all 0, so `expected` also shows that a line
        // touches no flag but its own.
        EXPECT_EQ(FlagsOf(Load("[Quorvane Options]\r\n" + row.line + "\r\n")), row.expected);
    }
}

// A line can only switch a flag on; "=0" leaves the earlier value. So loading over options that
// are already on keeps them on.
TEST_F(SettingsTest, OptionLineNeverSwitchesOff) {
    ServerOptions on;
    on.Logging = on.Guestbook = on.Counter = on.Minimized = on.TempOffline = on.ActivateOnStart = 1;
    const ServerOptions options = Load(
        "Logging=0\r\nGuestbook=0\r\nCounter=0\r\nMinimized=0\r\nTempOffline=0\r\n"
        "ActivateOnStart=0\r\n",
        on);
    EXPECT_EQ(FlagsOf(options), (Flags{1, 1, 1, 1, 1, 1}));
    // Minimized and ActivateOnStart are still on after this load, yet neither effect comes: those
    // follow from a "=1" line in the file, not from the state of the option.
    EXPECT_EQ(effects_.calls, std::vector<std::string>{"SetServerRoot:"});
}

TEST_F(SettingsTest, ServerRootWithAFileIsKeptAsWritten) {
    // The trailing slash must survive, both in the option and in the effect, so the path is not
    // normalized.
    for (const std::string& value : {root_.path(), root_.path() + "/"}) {
        SCOPED_TRACE(value);
        const ServerOptions options = Load("ServerRoot=" + value + "\r\n");
        EXPECT_EQ(options.ServerDirectory, value);
        EXPECT_EQ(effects_.calls, std::vector<std::string>{"SetServerRoot:" + value});
    }
}

// The directory itself must hold an ordinary file that is not hidden. Subdirectories and dot files
// do not count, and a path to a file is no directory. The blank in the last row is not trimmed, so
// the value names another path than root_ and falls back as well.
TEST_F(SettingsTest, ServerRootWithoutAnOrdinaryFileFallsBackToTheApplicationDirectory) {
    test::TempDir other;
    test::MakeDirectories(other / "empty");
    test::MakeDirectories(other / "folders/sub");
    test::WriteFile(other / "hidden/.index.html", "x");
    test::WriteFile(other / "plain.html", "x");
    struct Row {
        const char* name;
        std::string value;
    };
    const Row rows[] = {
        {"empty value", ""},
        {"missing directory", other / "missing"},
        {"empty directory", other / "empty"},
        {"only subdirectories", other / "folders"},
        {"only hidden files", other / "hidden"},
        {"a file, not a directory", other / "plain.html"},
        {"leading blank kept", " " + root_.path()},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Load("ServerRoot=" + row.value + "\r\n").ServerDirectory, app_.path());
    }
    // A key without "=" and value behaves like an empty value. This differs from a file with no
    // ServerRoot line, which leaves the directory empty.
    EXPECT_EQ(Load("ServerRoot\r\n").ServerDirectory, app_.path());
}

TEST_F(SettingsTest, LaterServerRootLineReplacesAnEarlierOne) {
    test::TempDir second;
    test::WriteFile(second / "a.txt", "x");
    EXPECT_EQ(
        Load("ServerRoot=" + root_.path() + "\r\nServerRoot=" + second.path()).ServerDirectory,
        second.path());
    // The later line wins even when its directory is unusable: the result is the application
    // directory, not the earlier, usable root_.
    EXPECT_EQ(Load("ServerRoot=" + root_.path() + "\r\nServerRoot=" + second.path() + "/missing")
                  .ServerDirectory,
              app_.path());
}

// The server starts on what the whole file says, so its start comes after every line.
TEST_F(SettingsTest, TheServerStartsAfterTheWholeFileAndItsServerRoot) {
    // ActivateOnStart stands twice and before ServerRoot, but the server must start once and last.
    // Minimized stands after ServerRoot, yet HideWindow comes first, so the root is announced only
    // after the lines have been read.
    const ServerOptions options =
        Load("[Quorvane Options]\r\nActivateOnStart=1\r\nActivateOnStart=1\r\nServerRoot=" +
             root_.path() + "\r\nMinimized=1\r\n\r\n");
    EXPECT_EQ(effects_.calls,
              (std::vector<std::string>{"HideWindow", "SetServerRoot:" + root_.path(),
                                        "ActivateServer"}));
    EXPECT_EQ(FlagsOf(options), (Flags{0, 0, 0, 1, 0, 1}));
    // An option already on before the load starts nothing by itself.
    ServerOptions before;
    // The option is on beforehand and the line says 0, so no line asks for a start and only the
    // root is announced.
    before.ActivateOnStart = 1;
    Load("ServerRoot=" + root_.path() + "\r\nActivateOnStart=0\r\n", before);
    EXPECT_EQ(effects_.calls, (std::vector<std::string>{"SetServerRoot:" + root_.path()}));
}

TEST(SettingsText, WritesNineLinesWithTheDigitsAsStored) {
    ServerOptions options;
    options.ServerDirectory = "/srv/www";
    options.Logging = 1;
    options.Guestbook = 0;
    // Written as the digit 2, not reduced to 0 or 1. On loading, such a line would not switch the
    // flag on.
    options.Counter = 2;
    options.Minimized = 1;
    options.TempOffline = 0;
    options.ActivateOnStart = 1;
    EXPECT_EQ(SettingsText(options),
              "[Quorvane Options]\r\nServerRoot=/srv/www\r\nLogging=1\r\nGuestbook=0\r\n"
              "Counter=2\r\nMinimized=1\r\nTempOffline=0\r\nActivateOnStart=1\r\n\r\n");
}

TEST_F(SettingsTest, HeadersAndListingAreWrittenOnlyWhenOnAndReadLikeTheOtherFlags) {
    // The eight lines before the closing blank line. Headers and Listing go between these and the
    // blank line, which the comparison below appends as the final "\r\n".
    const std::string nine_lines =
        "[Quorvane Options]\r\nServerRoot=" + root_.path() +
        "\r\nLogging=0\r\nGuestbook=0\r\nCounter=0\r\nMinimized=0\r\nTempOffline=0\r\n"
        "ActivateOnStart=0\r\n";
    const struct {
        const char* name;
        int headers, listing;
        std::string added;
    } rows[] = {
        {"both off keeps the nine lines", 0, 0, ""},
        {"headers on", 1, 0, "Headers=1\r\n"},
        {"both on", 1, 1, "Headers=1\r\nListing=1\r\n"},
        {"a greyed value is not on", 2, 2, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ServerOptions saved;
        saved.ServerDirectory = root_.path();
        saved.Headers = row.headers;
        saved.Listing = row.listing;
        EXPECT_EQ(SettingsText(saved), nine_lines + row.added + "\r\n");
        const ServerOptions loaded = Load(SettingsText(saved));
        // A value of 2 is saved without a line and therefore comes back as 0, while 1 comes back
        // as 1.
        EXPECT_EQ(loaded.Headers, IsOn(row.headers) ? 1 : 0);
        EXPECT_EQ(loaded.Listing, IsOn(row.listing) ? 1 : 0);
    }
    // Only the character at the key's length plus 2 counts, as for the other keys.
    EXPECT_EQ(Load("Headers:1\r\nListing==1\r\n").Headers, 1);
    // "Listing" has 7 characters, so index 8 decides, and here that is the second '='.
    EXPECT_EQ(Load("Listing==1\r\n").Listing, 0);
}

TEST_F(SettingsTest, SaveThenLoadKeepsEveryByteOfAUtf8Directory) {
    StoreRegistry stores;
    // The literal is split because a \x escape takes in every hex digit that follows: the 'c' and
    // the 'd' would otherwise become part of the escapes before them.
    const std::string directory = root_ /
                                  "\xC3\x9Cn\xC3\xAF"
                                  "c\xC3\xB8"
                                  "d\xC3\xA9-\xE7\x9B\xAE\xE5\xBD\x95";
    // Without a file in the directory, the load would replace it with the application directory
    // and the round trip would fail.
    test::WriteFile(directory + "/index.html", "x");
    ServerOptions saved;
    saved.ServerDirectory = directory;
    saved.Logging = 1;
    saved.Counter = 1;
    saved.TempOffline = 1;
    test::RecordingDisplay display;
    ASSERT_TRUE(SaveSettings(stores, app_.path(), saved, display));
    const std::string first = test::ReadFile(SettingsPath());
    EXPECT_EQ(first, "[Quorvane Options]\r\nServerRoot=" + directory +
                         "\r\nLogging=1\r\nGuestbook=0\r\nCounter=1\r\nMinimized=0\r\n"
                         "TempOffline=1\r\nActivateOnStart=0\r\n\r\n");

    const ServerOptions loaded = LoadExisting();
    EXPECT_EQ(loaded.ServerDirectory, directory);
    EXPECT_EQ(FlagsOf(loaded), FlagsOf(saved));
    // Saves what was just loaded over the existing file. The same bytes must come out, so repeated
    // loading and saving does not change the settings.
    ASSERT_TRUE(SaveSettings(stores, app_.path(), loaded, display));
    EXPECT_EQ(test::ReadFile(SettingsPath()), first);
    EXPECT_TRUE(display.messages.empty());
}

TEST_F(SettingsTest, SaveIntoAReadOnlyDirectoryReportsAndKeepsTheOldFile) {
    StoreRegistry stores;
    test::WriteFile(SettingsPath(), "old\r\n");
    // The directory loses its write permission while the file's own mode stays as it is, so the
    // directory alone must make the save fail. Root ignores such modes, hence AsOrdinaryOwnerOf().
    ASSERT_EQ(chmod(app_.path().c_str(), 0555), 0);
    const std::string path = SettingsPath();
    const std::string app = app_.path();
    // The callback folds its checks into one bool, which comes back through the helper for
    // EXPECT_TRUE to judge.
    EXPECT_TRUE(test::AsOrdinaryOwnerOf(app_, [&] {
        ServerOptions options;
        options.ServerDirectory = "/srv/www";
        test::RecordingDisplay display;
        // The message names the file and carries the system's reason.
        return !SaveSettings(stores, app, options, display) && display.messages.size() == 1 &&
               display.messages[0].first == "The settings could not be saved to " + path + "." &&
               !display.messages[0].second.empty();
    }));
    EXPECT_EQ(test::ReadFile(SettingsPath()), "old\r\n");
}

TEST(SaveSettings, MessageShowsTheDirectoryInWindows1252) {
    StoreRegistry stores;
    test::TempDir base;
    // A directory that does not exist fails the save for every user, root included.
    const std::string app = base / "caf\xC3\xA9";
    test::RecordingDisplay display;
    EXPECT_FALSE(SaveSettings(stores, app, ServerOptions{}, display));
    ASSERT_EQ(display.messages.size(), 1u);
    // The path goes in as UTF-8, where the last letter of the folder takes the two bytes C3 A9,
    // and appears in the message as the single byte E9.
    EXPECT_EQ(display.messages[0].first,
              "The settings could not be saved to " + base.path() + "/caf\xE9/Quorvane.ini.");
    EXPECT_EQ(display.messages[0].second, "No such file or directory");
}

TEST_F(SettingsTest, ALinkedFileIsNeitherReadNorReplaced) {
    StoreRegistry stores;
    test::TempDir outside;
    const std::string target = outside / "settings.ini";
    test::WriteFile(target, "[Quorvane Options]\r\nMinimized=1\r\nActivateOnStart=1\r\n");
    // The link's target is readable and holds valid settings, so only the link itself can be the
    // reason for refusing it.
    ASSERT_EQ(symlink(target.c_str(), SettingsPath().c_str()), 0);

    const ServerOptions options = LoadExisting();
    // These are the defaults of a missing file. Had the link been followed, the flags would be {0,
    // 0, 0, 1, 0, 1}.
    EXPECT_EQ(FlagsOf(options), (Flags{1, 1, 1, 0, 0, 0}));
    EXPECT_EQ(options.ServerDirectory, app_.path());

    test::RecordingDisplay display;
    EXPECT_FALSE(SaveSettings(stores, app_.path(), options, display));
    ASSERT_EQ(display.messages.size(), 1u);
    EXPECT_EQ(display.messages[0].first,
              "The settings could not be saved to " + SettingsPath() + ".");
    // A save that renamed a new file over the path would leave an ordinary file here; one that
    // wrote through the link would change the target, which the next check rules out.
    EXPECT_TRUE(std::filesystem::is_symlink(SettingsPath()));
    EXPECT_EQ(test::ReadFile(target), "[Quorvane Options]\r\nMinimized=1\r\nActivateOnStart=1\r\n");
}

TEST_F(SettingsTest, AHugeFileIsReadInBoundedMemory) {
    // Lines before and after a hole of 64 GiB, and one line far longer than any path.
    test::WriteFile(SettingsPath(),
                    "Minimized=1\r\nServerRoot=" + std::string(1 << 20, 'x') + "\r\nCounter=1");
    // Extends the file with a hole that reads as zero bytes without being written. The shift is
    // done in off_t because 64 << 30 does not fit in an int.
    ASSERT_EQ(truncate(SettingsPath().c_str(), off_t{64} << 30), 0);
    {
        // Append mode puts this text after the hole. Its leading line break ends the line that
        // began with "Counter=1".
        std::FILE* file = std::fopen(SettingsPath().c_str(), "ab");
        ASSERT_NE(file, nullptr);
        std::fputs("\r\nTempOffline=1\r\n", file);
        std::fclose(file);
    }
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    const auto started = std::chrono::steady_clock::now();

    const ServerOptions options = LoadExisting();

    // Reading 64 GiB in 5 seconds would take almost 13 GiB a second, so a load that goes through
    // the whole hole byte by byte fails here.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    // On Linux ru_maxrss is the peak in KiB and never falls, so the difference is what the load
    // added to the earlier peak: at most 16 MiB, far less than the line in the hole.
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 16 * 1024) << "KiB more at the peak";
    // "Counter=1" runs on into the hole, as "Counter=1" followed by zero bytes.
    EXPECT_EQ(FlagsOf(options), (Flags{0, 0, 1, 1, 1, 0}));
    // The ServerRoot of a million characters names no usable directory, so the fallback applies.
    EXPECT_EQ(options.ServerDirectory, app_.path());
}

TEST_F(SettingsTest, SaveLeavesAFileItsOwnerMayNotWriteAndSaysWhy) {
    StoreRegistry stores;
    test::WriteFile(SettingsPath(), "old\r\n");
    // Only the file is read-only; its directory stays writable. A save that replaced the file by
    // renaming would get past this mode, so the test holds the save to the file's own permission.
    ASSERT_EQ(chmod(SettingsPath().c_str(), 0444), 0);
    const std::string path = SettingsPath();
    const std::string app = app_.path();

    EXPECT_TRUE(test::AsOrdinaryOwnerOf(app_, [&] {
        test::RecordingDisplay display;
        return !SaveSettings(stores, app, ServerOptions{}, display) &&
               display.messages.size() == 1 &&
               display.messages[0].first == "The settings could not be saved to " + path + "." &&
               display.messages[0].second == "Permission denied";
    }));

    EXPECT_EQ(test::ReadFile(SettingsPath()), "old\r\n");
}

}  // namespace
}  // namespace qv
