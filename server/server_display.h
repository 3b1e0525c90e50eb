// What the server shows of itself: the window's status label, buttons, menu caption, tray state,
// connection list and message boxes. The window implements it; tests record it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/start_failure.h"

namespace qv {

enum class TrayImage { kServerOn, kServerOff };

// Mouse pointer values of the status label.
inline constexpr int kDefaultPointer = 0;
inline constexpr int kCustomPointer = 99;

// All texts are Windows-1252.
class ServerDisplay {
  public:
    virtual ~ServerDisplay() = default;
    // The caption and mouse pointer of the status label `Server`.
    virtual void SetServerLabel(const std::string& caption, int mouse_pointer) = 0;
    // The caption of the tray menu item `mnuStart`.
    virtual void SetStartCaption(const std::string& caption) = 0;
    // Shows Start (`Command1`) and hides Stop (`Command2`), or the other way round.
    virtual void ShowStartButton(bool start_visible) = 0;
    virtual void SetTrayState(const std::string& tip, TrayImage image) = 0;
    // Adds a line at the end of the connection list `List1`.
    virtual void AddListLine(const std::string& line) = 0;
    // An information message box with the product name as title; `detail` may be empty.
    virtual void ShowMessage(const std::string& text, const std::string& detail) = 0;
    // A notice that needs no answer, such as a store left alone; the window shows it in its
    // status line.
    virtual void ShowNotice(const std::string& text) = 0;
    // The block list's notices after a reading of its file that changed them, one for each
    // malformed or skipped line it holds now; `first_time` are those not given before in this run.
    // A display that keeps notices shows `current` in place of the earlier ones; by default each
    // is a notice once per run.
    virtual void ShowBlockListNotices([[maybe_unused]] const std::vector<std::string>& current,
                                      const std::vector<std::string>& first_time) {
        for (const std::string& text : first_time) ShowNotice(text);
    }
    // An upload in progress, as one line of the connection list that `upload` numbers and that
    // each call shows anew ("Receiving photo.jpg: 1.2 of 2.3 MB from 192.168.1.23"); `done`
    // when it has ended, whether stored or not. By default each line is added once it has ended.
    virtual void ShowUploadLine([[maybe_unused]] std::uint64_t upload, const std::string& line,
                                bool done) {
        if (done) AddListLine(line);
    }
    // A finished upload ("Received photo.jpg (2.3 MB) from 192.168.1.23"): the status line and,
    // where the tray shows messages, a tray message.
    virtual void ShowUploadReceived(const std::string& text) { ShowNotice(text); }
    // A start that could not listen: "Error on loading winsock." with the reason and what to do,
    // unless the display offers more.
    virtual void ShowStartFailure(const StartFailure& failure) {
        ShowMessage("Error on loading winsock.", failure.advice);
    }
};

// A display that shows nothing.
class NoDisplay : public ServerDisplay {
  public:
    void SetServerLabel(const std::string&, int) override {}
    void SetStartCaption(const std::string&) override {}
    void ShowStartButton(bool) override {}
    void SetTrayState(const std::string&, TrayImage) override {}
    void AddListLine(const std::string&) override {}
    void ShowMessage(const std::string&, const std::string&) override {}
    void ShowNotice(const std::string&) override {}
};

}  // namespace qv
