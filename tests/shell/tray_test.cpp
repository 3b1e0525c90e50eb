// Tests of the tray routines: the tip field, the window hook's handling of tray notifications,
// the mapping of tray activations and the removal of system-menu commands.
#include "shell/tray.h"

#include <gtest/gtest.h>

#include <QWidget>
#include <QWindow>
#include <string>
#include <vector>

#include "tests/shell/shell_kit.h"

namespace qv::test {
namespace {

// Runs the tray routines over tables of named cases and compares each outcome exactly, down to the
// single bytes of the tip field. The hook test sends messages through a window whose earlier
// procedure is a recorder, so it sees both what the hook does and what it passes on. That test
// works on process-wide state, the hooked window and the recorded list, and puts the hook back at
// its end. The system-menu tests look at the window's flags before and after the call and at the
// messages it raises.
TEST(FillTip, WritesTheTextAZeroThenSpaces) {
    struct Row {
        const char* name;
        std::string tip;
        std::string kept;
    };
    // This text has 45 characters, so with its zero it leaves 18 of the field's 64 bytes for
    // spaces.
    const std::string longest = "Server Active - http://255.255.255.255:65535/";
    const Row rows[] = {
        {"the inactive tip", "Server Inactive", "Server Inactive"},
        {"the longest tip the program sets", longest, longest},
        {"an empty tip", "", ""},
        {"63 characters fit with their zero", std::string(63, 'x'), std::string(63, 'x')},
        {"64 characters are cut to 63", std::string(64, 'y'), std::string(63, 'y')},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::array<char, kTipFieldSize> field;
        // The filler is in none of the expected fields, so any byte that FillTip leaves unwritten
        // shows up in the comparison.
        field.fill('#');
        FillTip(field, row.tip);
        // The whole field is spelled out: the 15 characters of "Server Inactive" are followed by
        // the zero and 48 spaces, a text of 63 by the zero and none.
        const std::string expected =
            row.kept + '\0' + std::string(kTipFieldSize - row.kept.size() - 1, ' ');
        // The string is built from both ends of the field, because one built from a pointer alone
        // would stop at the zero and hide the spaces.
        EXPECT_EQ(std::string(field.begin(), field.end()), expected);
        EXPECT_EQ(TipOf(field), row.kept);
    }
}

// A window that counts what the tray notifications ask of it.
class FakeTrayWindow : public QWidget, public TrayOwner {
  public:
    void TrayToggle() override { ++toggles; }
    void PopupTrayMenu() override { ++popups; }
    void TrayShowWindow() override { ++shows; }
    int toggles = 0;
    int popups = 0;
    int shows = 0;
};

// One call as the earlier procedure received it; the defaulted comparison lets a whole list be
// checked at once.
struct Message {
    QWidget* hwnd;
    std::uint32_t msg, wParam;
    std::int32_t lParam;
    bool operator==(const Message&) const = default;
};
// Lies outside the test because RecordingProc is a plain function pointer and cannot carry a
// reference to it. Each use clears it first.
std::vector<Message> previous_messages;

// Plays the procedure the window had before the hook. The test looks for its result, 7, to see
// that the hook returns what this procedure returned.
std::int32_t RecordingProc(QWidget* hwnd, std::uint32_t msg, std::uint32_t wParam,
                           std::int32_t lParam) {
    previous_messages.push_back({hwnd, msg, wParam, lParam});
    return 7;
}

TEST(TrayWindowProc, ActsOnTheDoubleClickAndTheRightButtonAndPassesEveryMessageOn) {
    FakeTrayWindow window;
    previous_messages.clear();
    // The recorder goes in before the hook, so that it is the procedure the hook passes messages
    // on to.
    SetWindowProc(&window, &RecordingProc);
    // HookWindow takes no argument and works on this variable, so it is set first.
    HookedWindow = &window;
    HookWindow();

    struct Row {
        const char* name;
        std::uint32_t wParam;
        std::int32_t lParam;
        int toggles, popups, shows;
    };
    const Row rows[] = {
        {"a double-click toggles", kTrayIconId, kWmLButtonDblClk, 1, 0, 0},
        {"the right button pops up the menu", kTrayIconId, kWmRButtonDown, 0, 1, 0},
        {"the icon chosen shows the window", kTrayIconId, kNinSelect, 0, 0, 1},
        {"a move does nothing", kTrayIconId, kWmMouseMove, 0, 0, 0},
        {"a single click does nothing", kTrayIconId, kWmLButtonDown, 0, 0, 0},
        {"a release does nothing", kTrayIconId, kWmLButtonUp, 0, 0, 0},
        {"another identifier is no tray notification", 0x1234, kWmLButtonDblClk, 0, 0, 0},
        {"nor is a choice under another identifier", 0x1234, kNinSelect, 0, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The window serves all rows, so its counts start from zero for each.
        window.toggles = window.popups = window.shows = 0;
        previous_messages.clear();
        EXPECT_EQ(SendWindowMessage(&window, kTrayCallbackMessage, row.wParam, row.lParam), 7);
        EXPECT_EQ(window.toggles, row.toggles);
        EXPECT_EQ(window.popups, row.popups);
        EXPECT_EQ(window.shows, row.shows);
        // Exactly one message with unchanged values is expected even in the rows where the hook
        // acts: acting on a message does not swallow it.
        EXPECT_EQ(previous_messages,
                  (std::vector<Message>{{&window, kTrayCallbackMessage, row.wParam, row.lParam}}));
    }

    UnhookWindow();
    window.toggles = 0;
    previous_messages.clear();
    // After the unhooking, the same double-click that toggled in the first row reaches the
    // recorder alone.
    SendWindowMessage(&window, kTrayCallbackMessage, kTrayIconId, kWmLButtonDblClk);
    EXPECT_EQ(window.toggles, 0);
    EXPECT_EQ(previous_messages.size(), 1u);
    // Both outlive this test, while the window ends with it, so neither may go on referring to it.
    SetWindowProc(&window, nullptr);
    HookedWindow = nullptr;
}

// The host decides what a plain activation means: in an embedding tray it becomes a button press,
// which the hook ignores, and from a status notifier the choice that shows the window. The
// double-click and the context request give the same message on both.
TEST(TrayMouseMessage, ToggleOnlyOnADoubleClickAndChooseOnAStatusNotifierActivation) {
    constexpr TrayHost kEmbedding = TrayHost::kEmbedding;
    constexpr TrayHost kNotifier = TrayHost::kStatusNotifier;
    struct Row {
        const char* name;
        QSystemTrayIcon::ActivationReason reason;
        TrayHost host;
        // Empty where the activation stands for no message at all.
        std::optional<std::int32_t> message;
    };
    const Row rows[] = {
        {"a click in an embedding tray is only the button", QSystemTrayIcon::Trigger, kEmbedding,
         kWmLButtonDown},
        {"a double-click there is the double-click", QSystemTrayIcon::DoubleClick, kEmbedding,
         kWmLButtonDblClk},
        {"an activation of a status notifier chooses the icon", QSystemTrayIcon::Trigger, kNotifier,
         kNinSelect},
        {"a double-click reported by a status notifier host", QSystemTrayIcon::DoubleClick,
         kNotifier, kWmLButtonDblClk},
        {"the context request is the right button", QSystemTrayIcon::Context, kEmbedding,
         kWmRButtonDown},
        {"the context request of a status notifier", QSystemTrayIcon::Context, kNotifier,
         kWmRButtonDown},
        {"the middle button", QSystemTrayIcon::MiddleClick, kEmbedding, kWmMButtonDown},
        {"an unknown activation", QSystemTrayIcon::Unknown, kNotifier, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(TrayMouseMessage(row.reason, row.host), row.message);
    }
}

TEST(RemoveSystemMenuItems, RemovesAtMostSixAndReportsAnEmptyList) {
    struct Row {
        const char* name;
        std::vector<long> list;
        bool close_removed;
        bool message;
    };
    // Close is 0xF060, or 61536, which read as a signed 16-bit value is -4000; both forms have to
    // work. The last two rows put it on either side of the limit of six. A list that is too long
    // raises no message, only an empty one does.
    const Row rows[] = {
        {"Close as the signed 16-bit value", {-4000}, true, false},
        {"Close as the unsigned value", {0xF060}, true, false},
        {"an empty list", {}, false, true},
        {"Close sixth is removed", {0xF010, 0xF000, 0xF120, 0xF020, 0xF030, -4000}, true, false},
        {"Close seventh is ignored",
         {0xF010, 0xF000, 0xF120, 0xF020, 0xF030, 0x1234, -4000},
         false,
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        MessageRecorder recorder;
        // With the customize hint, the window has just the hints named here, so the close button
        // is there at the start and its absence later is the work of the call.
        QWidget form(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                                  Qt::WindowCloseButtonHint);
        RemoveSystemMenuItems(&form, row.list);
        EXPECT_EQ(!form.windowFlags().testFlag(Qt::WindowCloseButtonHint), row.close_removed);
        if (row.message) {
            // Stops the test here if there is no message, as the next lines read the first one.
            ASSERT_EQ(recorder.messages.size(), 1u);
            EXPECT_EQ(recorder.messages[0].text, "No parameters specified");
            EXPECT_EQ(recorder.messages[0].title, "Quorvane");
            EXPECT_EQ(recorder.messages[0].icon, MessageIcon::kNone);
        } else {
            EXPECT_TRUE(recorder.messages.empty());
        }
    }
}

// Changing a shown widget's flags through QWidget::setWindowFlags hides it, so a shown window
// needs a case of its own.
TEST(RemoveSystemMenuItems, TakesTheCloseButtonFromAShownWindowWithoutHidingIt) {
    QWidget form(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                              Qt::WindowCloseButtonHint);
    form.show();
    RunPendingEvents();
    RemoveSystemMenuItems(&form, {-4000});
    EXPECT_FALSE(form.windowFlags().testFlag(Qt::WindowCloseButtonHint));
    // The widget and its native window keep separate flags, and both have to lose the button.
    EXPECT_FALSE(form.windowHandle()->flags().testFlag(Qt::WindowCloseButtonHint));
    EXPECT_TRUE(form.isVisible());
}

}  // namespace
}  // namespace qv::test
