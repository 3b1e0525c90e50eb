// A display that records what the server shows, for tests to check.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "server/server_display.h"

namespace qv::test {

// Stands in for the window and keeps what the server shows in plain public members. The label,
// start button and tray hold only their latest value, while list lines, messages, notices and
// upload lines pile up in call order. Nothing is locked, so a test must not read them while
// another thread calls the display.
class RecordingDisplay : public ServerDisplay {
  public:
    void SetServerLabel(const std::string& caption, int mouse_pointer) override {
        label_caption = caption;
        label_pointer = mouse_pointer;
    }
    void SetStartCaption(const std::string& caption) override { start_caption = caption; }
    void ShowStartButton(bool visible) override { start_visible = visible; }
    void SetTrayState(const std::string& tip, TrayImage image) override {
        tray_tip = tip;
        tray_image = image;
    }
    void AddListLine(const std::string& line) override { list.push_back(line); }
    void ShowMessage(const std::string& text, const std::string& detail) override {
        messages.emplace_back(text, detail);
    }
    void ShowNotice(const std::string& text) override { notices.push_back(text); }
    // Every line an upload shows, in progress or ended; ended ones reach the list as before.
    void ShowUploadLine(std::uint64_t upload, const std::string& line, bool done) override {
        // The upload's number and `done` are not kept, so lines of several uploads stand mixed in
        // call order.
        upload_lines.push_back(line);
        ServerDisplay::ShowUploadLine(upload, line, done);
    }

    // Until the server's first call, a test reads these starting values, which show an inactive
    // server.
    std::string label_caption = "Inactive";
    int label_pointer = kDefaultPointer;
    std::string start_caption = "&Start";
    bool start_visible = true;
    std::string tray_tip = "Server Inactive";
    TrayImage tray_image = TrayImage::kServerOff;
    std::vector<std::string> list;
    std::vector<std::pair<std::string, std::string>> messages;
    std::vector<std::string> notices;
    std::vector<std::string> upload_lines;
};

}  // namespace qv::test
