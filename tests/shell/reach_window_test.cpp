// Tests of the main window's reach: the port field, the session's autostart box, the answers of a
// failed start and the share window.
#include <gtest/gtest.h>
#include <net/if.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QPushButton>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "host/local_address.h"
#include "shell/autostart.h"
#include "shell/click_label.h"
#include "shell/qr_code_view.h"
#include "shell/share_window.h"
#include "support/files.h"
#include "tests/kit/child_process.h"
#include "tests/kit/loopback_client.h"
#include "tests/kit/named_interface.h"
#include "tests/shell/scoped_env.h"
#include "tests/shell/shell_kit.h"
#include "tests/shell/text_room.h"

namespace qv::test {
namespace {

// The port is read here and captured by value along with the target, so the client's lambda does
// not reach into the window. The blank line ends the request, which carries no headers.
Answer Get(frmMain& w, const std::string& target) {
    const int port = w.server().state().ServerPort;
    return WithClient(
        [port, target] { return Exchange(port, "GET " + target + " HTTP/1.0\r\n\r\n"); });
}

// A port no one held a moment ago: taken and let go again, for a start that is to bind it.
int PortFreedJustNow() {
    // The port number is copied into the return value before probe is destroyed, so the port is
    // free again by the time the caller has it.
    const TakenPort probe;
    return probe.port();
}

// Answers every box with buttons by the caption given, and keeps what was asked.
class ChoiceRecorder {
  public:
    // The interceptor is installed in the member initializers and captures this object. The list
    // and the prefix are declared ahead of previous_, so both exist by then.
    explicit ChoiceRecorder(std::string answer_prefix)
        : answer_prefix_(std::move(answer_prefix)),
          previous_(SetChoiceInterceptor([this](const MessageRequest& request) {
              asked.push_back(request);
              for (std::size_t i = 0; i < request.buttons.size(); ++i) {
                  // rfind with position 0 can match at the start alone, so this asks whether the
                  // caption begins with the prefix. With "Use port " the buttons "Allow port 80"
                  // and "Use port 8080" give 1; an empty prefix takes the first button.
                  if (request.buttons[i].rfind(answer_prefix_, 0) == 0) return static_cast<int>(i);
              }
              // No caption fits, or the box has no buttons: -1 is the index of none of them.
              return -1;
          })) {}
    // Puts the earlier interceptor back, so no box can call into this object once it is gone.
    ~ChoiceRecorder() { SetChoiceInterceptor(std::move(previous_)); }
    ChoiceRecorder(const ChoiceRecorder&) = delete;
    ChoiceRecorder& operator=(const ChoiceRecorder&) = delete;

    std::vector<MessageRequest> asked;

  private:
    std::string answer_prefix_;
    ChoiceInterceptor previous_;
};

TEST(ReachWindow, ShareMenuSitsBetweenFileAndHelpWithItsShortcut) {
    WindowFixture fixture;
    frmMain& w = fixture.Load();
    QStringList titles;
    for (QAction* action : w.menuBar()->actions()) {
        if (action->isVisible()) titles.append(action->text());
    }
    EXPECT_EQ(titles, QStringList({"&File", "&Share", "&Help"}));
    EXPECT_EQ(w.mnuShareAddress->text(), "&Address and QR Code...");
    EXPECT_EQ(w.mnuShareAddress->shortcut(), QKeySequence(QStringLiteral("Ctrl+L")));
}

TEST(ReachWindow, ThePortFieldShowsTheSettingAndTheNextStartUsesIt) {
    WindowFixture fixture;
    // Cleared so that the port of the settings file and of the field decides where the server
    // listens.
    fixture.listen_port = std::nullopt;
    const int free_port = PortFreedJustNow();
    ASSERT_GT(free_port, 0);
    WriteFile(fixture.SettingsPath(), "Port=8081\r\n");
    frmMain& w = fixture.Load();
    EXPECT_EQ(w.txtPort->text(), "8081");
    EXPECT_EQ(w.Options().Port, 8081);
    // Text that is no port leaves the last valid one in place.
    for (const char* typed : {"0", "", "abc"}) {
        w.txtPort->setText(QString::fromLatin1(typed));
        EXPECT_EQ(w.Options().Port, 8081) << typed;
    }
    w.txtPort->setText(QString::number(free_port));
    w.Command1->click();
    EXPECT_EQ(w.server().state().ServerPort, free_port);
    EXPECT_EQ(w.Server->text().toStdString(),
              "http://" + std::string(kWindowTestAddress) + ":" + std::to_string(free_port) + "/");
    fixture.Destroy();
    // The line ends on both sides make this a match of the whole line: port 4321 is not found in
    // "Port=43210".
    EXPECT_NE(
        ReadFile(fixture.SettingsPath()).find("\r\nPort=" + std::to_string(free_port) + "\r\n"),
        std::string::npos);
}

// The server starts once the whole file has been read, so lines after "ActivateOnStart" count.
TEST(ReachWindow, ActivateOnStartStartsWithThePortAddressAndDirectoryOfTheWholeFile) {
    WindowFixture fixture;
    fixture.listen_port = std::nullopt;
    const int free_port = PortFreedJustNow();
    ASSERT_GT(free_port, 0);
    TempDir site;
    WriteFile(site / "index.html", "at $ip");
    WriteFile(fixture.SettingsPath(),
              "[Quorvane Options]\r\nActivateOnStart=1\r\nServerRoot=" + site.path() +
                  "\r\nPort=" + std::to_string(free_port) + "\r\nAddress=10.0.5.20\r\n\r\n");
    // Create and Form_Load are called apart because the addresses must be in place before
    // Form_Load, which already starts the server here.
    frmMain& w = fixture.Create();
    w.server().sckWS().SetLocalInterfaces(
        LanInterfaces({std::string(kWindowTestAddress), "10.0.5.20"}));
    ASSERT_TRUE(w.Form_Load());
    RunPendingEvents();
    EXPECT_TRUE(w.Command1->isHidden());
    EXPECT_EQ(w.server().state().ServerPort, free_port);
    const std::string link = "http://10.0.5.20:" + std::to_string(free_port) + "/";
    EXPECT_EQ(w.Server->text().toStdString(), link);
    // The page shows that $ip stands for the Address of the settings. index.html has no line end
    // of its own; the server's answer adds one.
    EXPECT_EQ(Get(w, "/").bytes, "at 10.0.5.20\r\n");
    EXPECT_TRUE(fixture.recorder.messages.empty());
}

TEST(ReachWindow, APortInUseNamesTheHolderAndUsePortStartsOnAFreeOne) {
    // Holds the port for the whole test; declared first, it is let go last.
    const TakenPort taken;
    WindowFixture fixture;
    fixture.listen_port = std::nullopt;
    WriteFile(fixture.SettingsPath(), "Port=" + std::to_string(taken.port()) + "\r\n");
    const ChoiceRecorder choices("Use port ");
    frmMain& w = fixture.Load();
    w.Command1->click();
    ASSERT_EQ(choices.asked.size(), 1u);
    const MessageRequest& box = choices.asked[0];
    EXPECT_EQ(box.text, "Error on loading winsock.");
    EXPECT_TRUE(box.detail_shown);
    // The port is held by this very process, so the holder named must be the test program with its
    // own process id.
    EXPECT_EQ(box.detail, "Port " + std::to_string(taken.port()) + " is in use by " +
                              OwnCommandName() + " (process " + std::to_string(getpid()) + ").");
    ASSERT_EQ(box.buttons.size(), 1u);
    // "Use port " has nine characters, so "Use port 8081" leaves "8081" for stoi.
    const int offered = std::stoi(box.buttons[0].substr(9));
    // The port offered lies above the taken one and not below 8080: with 40123 taken it is at
    // least 40124, with 5000 taken at least 8080.
    EXPECT_GT(offered, taken.port() >= 8080 ? taken.port() : 8079);
    // The start on the offered port is expected once the pending events have run, so the state is
    // checked after them.
    RunPendingEvents();
    EXPECT_EQ(w.server().state().ServerPort, offered);
    EXPECT_EQ(w.Options().Port, offered);
    EXPECT_EQ(w.txtPort->text().toStdString(), std::to_string(offered));
    EXPECT_TRUE(w.Command1->isHidden());
}

TEST(ReachWindow, APrivilegedPortOffersAllowWherePkexecIsAndRestartsOnceGranted) {
    struct Row {
        const char* name;
        bool pkexec;
        int pkexec_status;
        // Beginnings of the captions, since the port that follows "Use port " is not known
        // beforehand.
        std::vector<std::string> buttons;
        bool restarts;
    };
    const Row rows[] = {
        {"granted", true, 0, {"Allow port 80", "Use port "}, true},
        {"refused", true, 126, {"Allow port 80", "Use port "}, false},
        {"no pkexec", false, 0, {"Use port "}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        WindowFixture fixture;
        std::vector<std::vector<std::string>> commands;
        fixture.pkexec_available = [&row] { return row.pkexec; };
        // Records the command and returns the row's status in place of running it, so no privilege
        // is asked for or granted.
        fixture.run_command = [&](const std::vector<std::string>& command) {
            commands.push_back(command);
            return row.pkexec_status;
        };
        // Where there is no pkexec no caption begins with this, so the recorder answers -1 and the
        // box is left without a choice.
        const ChoiceRecorder choices("Allow port ");
        frmMain& w = fixture.Load();
        // The failure is handed in directly, so nothing tries to bind port 80, which could succeed
        // for a user with the privilege.
        w.ShowStartFailure(DescribeListenFailure(-EACCES, 80, std::nullopt));
        ASSERT_EQ(choices.asked.size(), 1u);
        EXPECT_EQ(choices.asked[0].detail, "Port 80 needs a privilege on Linux.");
        ASSERT_EQ(choices.asked[0].buttons.size(), row.buttons.size());
        for (std::size_t i = 0; i < row.buttons.size(); ++i) {
            EXPECT_EQ(choices.asked[0].buttons[i].rfind(row.buttons[i], 0), 0u);
        }
        RunPendingEvents();
        if (!row.pkexec) {
            EXPECT_TRUE(commands.empty());
            continue;
        }
        ASSERT_EQ(commands.size(), 1u);
        // setcap is named by its full path, and the capability, which lets a program bind ports
        // below 1024, goes to this program's own file.
        EXPECT_EQ(commands[0],
                  (std::vector<std::string>{"pkexec", fixture.tools / "setcap",
                                            "cap_net_bind_service=+ep", OwnExecutable()}));
        // Linux gives a file's capabilities to a process when it executes the file, so a grant
        // takes effect with a new start. A refusal leaves the window open.
        EXPECT_EQ(w.RestartRequested(), row.restarts);
        EXPECT_EQ(w.Unloaded(), row.restarts);
        if (row.restarts) {
            // The settings were saved for the new start.
            EXPECT_TRUE(FileExists(fixture.SettingsPath()));
            EXPECT_TRUE(fixture.recorder.messages.empty());
        } else {
            ASSERT_EQ(fixture.recorder.messages.size(), 1u);
            EXPECT_NE(fixture.recorder.messages[0].text.find("Port 80 was not allowed"),
                      std::string::npos);
        }
    }
}

// A stand-in pkexec first on the PATH runs its command with the minimal PATH the real one gives,
// which holds none of the folders setcap lives in; a stand-in setcap notes what it was asked.
TEST(ReachWindow, AllowPortRunsSetcapByItsPathOrNamesItsPackageWhenItIsMissing) {
    TempDir bin;
    TempDir sbin;
    TempDir empty;
    // Leaves the file "ran" as a trace of having been called, then replaces itself with the
    // command under the short PATH.
    WriteFile(bin / "pkexec",
              "#!/bin/sh\ntouch '" + (bin / "ran") + "'\nPATH=/usr/bin:/bin exec \"$@\"\n");
    WriteFile(sbin / "setcap", "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + (sbin / "asked") + "'\n");
    ASSERT_EQ(chmod((bin / "pkexec").c_str(), 0755), 0);
    ASSERT_EQ(chmod((sbin / "setcap").c_str(), 0755), 0);
    const char* path = std::getenv("PATH");
    // The old PATH stays behind bin, so the tools the scripts use are still found. The new string
    // is complete before setenv changes the variable that getenv pointed to.
    const ScopedEnv on_path("PATH", bin.path() + ":" + (path != nullptr ? path : "/usr/bin:/bin"));
    struct Row {
        const char* name;
        std::vector<std::string> directories;
        bool granted;
    };
    const Row rows[] = {
        {"setcap in the second folder", {empty.path(), sbin.path()}, true},
        {"no setcap", {empty.path()}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The trace of an earlier row would otherwise make the check for "ran" fail in the row
        // without setcap.
        unlink((bin / "ran").c_str());
        WindowFixture fixture;
        fixture.pkexec_available = nullptr;
        fixture.run_command = nullptr;
        fixture.setcap_directories = row.directories;
        const ChoiceRecorder choices("Allow port ");
        frmMain& w = fixture.Load();
        w.ShowStartFailure(DescribeListenFailure(-EACCES, 80, std::nullopt));
        ASSERT_EQ(choices.asked.size(), 1u);
        RunPendingEvents();
        EXPECT_EQ(w.RestartRequested(), row.granted);
        if (row.granted) {
            EXPECT_EQ(ReadFile(sbin / "asked"),
                      "cap_net_bind_service=+ep\n" + OwnExecutable() + "\n");
            EXPECT_TRUE(fixture.recorder.messages.empty());
        } else {
            // pkexec is not asked for a command that cannot run.
            EXPECT_FALSE(Exists(bin / "ran"));
            ASSERT_EQ(fixture.recorder.messages.size(), 1u);
            EXPECT_EQ(fixture.recorder.messages[0].text,
                      "Port 80 was not allowed: setcap is missing. It comes with the package "
                      "libcap2-bin. Nothing was changed.");
        }
    }
}

TEST(ReachWindow, AnotherReasonIsShownInTheBoxWithoutAnswers) {
    WindowFixture fixture;
    const ChoiceRecorder choices("");
    frmMain& w = fixture.Load();
    w.ShowStartFailure(DescribeListenFailure(-EADDRNOTAVAIL, 80, std::nullopt));
    ASSERT_EQ(choices.asked.size(), 1u);
    EXPECT_EQ(choices.asked[0].detail, std::strerror(EADDRNOTAVAIL));
    EXPECT_TRUE(choices.asked[0].buttons.empty());
}

TEST(ReachWindow, TheAutostartBoxWritesAndRemovesTheEntryAndReadsItsPresence) {
    TempDir config;
    // Moves the autostart folder into a temporary one before the window is made, so the user's own
    // session is left alone.
    const ScopedEnv config_home("XDG_CONFIG_HOME", config.path());
    const std::string entry = config / "autostart/quorvane.desktop";
    WindowFixture fixture;
    frmMain& w = fixture.Load();
    EXPECT_FALSE(w.cheAutostart->isChecked());
    w.cheAutostart->click();
    EXPECT_TRUE(FileExists(entry));
    EXPECT_NE(ReadFile(entry).find("Exec=\"" + OwnExecutable() + "\""), std::string::npos);
    fixture.Destroy();
    // The settings file knows nothing of it.
    EXPECT_EQ(ReadFile(fixture.SettingsPath()).find("utostart"), std::string::npos);
    // The second window finds the box ticked by the entry's presence, as the settings file does
    // not carry it over.
    frmMain& again = fixture.Load();
    EXPECT_TRUE(again.cheAutostart->isChecked());
    again.cheAutostart->click();
    EXPECT_FALSE(FileExists(entry));
    EXPECT_TRUE(fixture.recorder.messages.empty());
}

TEST(ReachWindow, AnAutostartEntryThatCannotBeWrittenIsReportedAndTheBoxStaysOff) {
    TempDir config;
    // A plain file under the folder's name makes creating the folder fail even for root, whom file
    // permissions would not stop.
    WriteFile(config / "autostart", "a file where the folder should be");
    const ScopedEnv config_home("XDG_CONFIG_HOME", config.path());
    WindowFixture fixture;
    frmMain& w = fixture.Load();
    w.cheAutostart->click();
    // The click would turn the box on, so being off here means that the failed write set it back.
    EXPECT_FALSE(w.cheAutostart->isChecked());
    ASSERT_EQ(fixture.recorder.messages.size(), 1u);
    EXPECT_NE(fixture.recorder.messages[0].text.find("could not be written"), std::string::npos);
}

TEST(ShareWindow, ListsTheLinksShowsTheSelectedOneAsACodeAndChoosesTheAddressForIp) {
    constexpr unsigned kRunning = IFF_UP | IFF_RUNNING;
    WindowFixture fixture;
    fixture.share_interfaces = [](std::vector<NamedInterface>& entries) {
        // lo is a loopback and wlan0 is up but not running, so neither yields a link. The two IPv6
        // addresses of eth0 drop out as well, which leaves docker0 and eth0 with one each.
        entries = {Named("lo", kRunning | IFF_LOOPBACK, "127.0.0.1"),
                   Named("docker0", kRunning, "172.17.0.1"),
                   Named("eth0", kRunning, "192.168.77.10"),
                   Named("eth0", kRunning, "2001:db8::10"),
                   Named("eth0", kRunning, "fe80::10"),
                   Named("wlan0", IFF_UP, "10.1.1.1")};
        return true;
    };
    LinkRecorder opened;
    WriteFile(fixture.app / "index.html", "at $ip");
    frmMain& w = fixture.Load();
    w.server().sckWS().SetLocalInterfaces(LanInterfaces({"172.17.0.1", "192.168.77.10"}));

    w.mnuShareAddress->trigger();
    auto* share = static_cast<ShareWindow*>(w.OpenShare());
    ASSERT_NE(share, nullptr);
    EXPECT_TRUE(share->isVisible());
    // Stopped: it says so and shows no code.
    EXPECT_EQ(share->lblState->text(), "The server is stopped. Start it to share its address.");
    EXPECT_TRUE(share->qrCode->isHidden());
    EXPECT_EQ(share->SelectedLink(), "");

    w.Command1->click();
    share->Refresh();
    const std::string port = ":" + std::to_string(w.server().state().ServerPort);
    // The server listens on IPv4 only, so no IPv6 link is offered.
    ASSERT_EQ(share->lstAddresses->count(), 2);
    EXPECT_EQ(share->lstAddresses->item(0)->text().toStdString(),
              "http://172.17.0.1" + port + "/  (docker0)");
    EXPECT_EQ(share->lstAddresses->item(1)->text().toStdString(),
              "http://192.168.77.10" + port + "/  (eth0)");
    EXPECT_FALSE(share->qrCode->isHidden());
    EXPECT_EQ(share->qrCode->Text().toStdString(), "http://172.17.0.1" + port + "/");
    EXPECT_GE(share->qrCode->width(), 200);
    EXPECT_GE(share->qrCode->height(), 200);
    EXPECT_GT(share->qrCode->Modules(), 0);

    // Choosing the row must carry through to the code, and the copy and open buttons then work on
    // that same link.
    share->lstAddresses->setCurrentRow(1);
    const std::string lan = "http://192.168.77.10" + port + "/";
    EXPECT_EQ(share->qrCode->Text().toStdString(), lan);
    share->cmdCopy->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), lan);
    share->cmdOpen->click();
    EXPECT_EQ(opened.links, std::vector<std::string>{lan});

    // The choice must reach the option, the status link and the $ip of pages served, the last
    // without a restart of the running server.
    share->cmdUseAddress->click();
    EXPECT_EQ(w.Options().Address, "192.168.77.10");
    EXPECT_EQ(w.Server->text().toStdString(), lan);
    EXPECT_EQ(Get(w, "/").bytes.rfind("at 192.168.77.10", 0), 0u);
    EXPECT_EQ(share->lstAddresses->item(1)->text().toStdString(), lan + "  (eth0, $ip)");

    const std::vector<QString> problems = TextProblems(*share);
    EXPECT_TRUE(problems.empty()) << (problems.empty() ? "" : problems[0].toStdString());

    w.Command2->click();
    share->Refresh();
    EXPECT_TRUE(share->qrCode->isHidden());
    fixture.Destroy();
    EXPECT_NE(ReadFile(fixture.SettingsPath()).find("\r\nAddress=192.168.77.10\r\n"),
              std::string::npos);
}

}  // namespace
}  // namespace qv::test
