// The widget tests' helpers.
#include "tests/shell/shell_kit.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <QEventLoop>

#include "host/local_address.h"

namespace qv::test {

bool RunEventsUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return done();
        // A short wait, so that a client thread's progress is seen soon.
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
    return true;
}

void RunPendingEvents() {
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        // Outside a running event loop, deferred deletions wait for an explicit delivery.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

MessageRecorder::MessageRecorder()
    : previous_(SetMessageInterceptor(
          [this](const MessageRequest& request) { messages.push_back(request); })) {}

MessageRecorder::~MessageRecorder() { SetMessageInterceptor(std::move(previous_)); }

LinkRecorder::LinkRecorder()
    : previous_(SetLinkInterceptor([this](const std::string& link) { links.push_back(link); })) {}

LinkRecorder::~LinkRecorder() { SetLinkInterceptor(std::move(previous_)); }

WindowFixture::WindowFixture(bool with_tray)
    : tray_available(with_tray), previous_probe_(SetTrayHostProbe([this] { return tray_host; })) {
    WriteFile(tools / "setcap", "#!/bin/sh\nexit 1\n");
    chmod((tools / "setcap").c_str(), 0755);
}

WindowFixture::~WindowFixture() {
    Destroy();
    SetTrayHostProbe(std::move(previous_probe_));
}

MainWindowSeams WindowFixture::Seams() const {
    MainWindowSeams seams;
    seams.application_directory = app.path();
    seams.server.listen_port = listen_port;
    seams.server.listen_address = "127.0.0.1";
    seams.server.headers_off_port_80 = off_port_80;
    seams.server.ip_with_port = off_port_80;
    seams.instance_lock_path = locks / "quorvane.lock";
    seams.tray_available = [this] { return tray_available; };
    seams.tray_poll_ms = 20;
    seams.can_minimize = can_minimize;
    seams.pkexec_available = pkexec_available;
    seams.run_command = run_command;
    seams.setcap_directories = setcap_directories;
    seams.share_interfaces = share_interfaces;
    return seams;
}

frmMain& WindowFixture::Create() {
    Destroy();
    window_ = std::make_unique<frmMain>(Seams());
    // A fixed address, so the tests expect what they set, not what the code under test computes.
    window_->server().sckWS().SetLocalInterfaces(SingleInterface(std::string(kWindowTestAddress)));
    return *window_;
}

frmMain& WindowFixture::Load() {
    frmMain& created = Create();
    EXPECT_TRUE(created.Form_Load());
    RunPendingEvents();
    return created;
}

void WindowFixture::Destroy(bool unload) {
    if (!window_) return;
    if (unload) window_->Form_Unload();
    window_.reset();
    // Deferred deletions of the window's dialogs and the server's closing handles run here.
    RunPendingEvents();
}

}  // namespace qv::test
