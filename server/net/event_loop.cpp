// The libuv loop, signal watchers, timers and wakeups from other threads.
#include "server/net/event_loop.h"

#include <uv.h>

#include <cstdio>
#include <cstdlib>

namespace qv {

EventLoop::EventLoop() : loop_(std::make_unique<uv_loop_t>()) {
    // Without its loop nothing of the program can run, and every later call would touch a loop
    // that does not exist; the process ends here with the reason instead.
    if (const int rc = uv_loop_init(loop_.get()); rc != 0) {
        std::fprintf(stderr, "cannot create the event loop: %s\n", uv_strerror(rc));
        std::abort();
    }
}

EventLoop::~EventLoop() { Close(); }

// What is left active when the run ends is the caller's to ask (`RunOnce`, `Close`).
void EventLoop::Run() { static_cast<void>(uv_run(loop_.get(), UV_RUN_DEFAULT)); }

bool EventLoop::RunOnce(bool wait) {
    return uv_run(loop_.get(), wait ? UV_RUN_ONCE : UV_RUN_NOWAIT) != 0;
}

void EventLoop::Stop() { uv_stop(loop_.get()); }

int EventLoop::BackendFd() const { return uv_backend_fd(loop_.get()); }

int EventLoop::BackendTimeout() const { return uv_backend_timeout(loop_.get()); }

unsigned long long EventLoop::Now() const { return uv_now(loop_.get()); }

bool EventLoop::Close() {
    if (closed_) return true;
    // Close callbacks of handles released just before run on the next pass; a bounded number
    // of passes lets them finish without ever blocking here.
    for (int pass = 0; pass < 16; ++pass) static_cast<void>(uv_run(loop_.get(), UV_RUN_NOWAIT));
    if (uv_loop_close(loop_.get()) != 0) return false;
    closed_ = true;
    return true;
}

struct SignalWatcher::Handle {
    uv_signal_t signal{};
    std::function<void()> on_signal;
};

SignalWatcher::SignalWatcher(EventLoop& loop, int signal_number, std::function<void()> on_signal) {
    auto* handle = new Handle{{}, std::move(on_signal)};
    // The first watcher of a loop opens the pipe that signals arrive on, which can fail; the
    // handle then never joined the loop and is freed here.
    if (uv_signal_init(loop.Raw(), &handle->signal) != 0) {
        delete handle;
        return;
    }
    handle->signal.data = handle;
    const int rc = uv_signal_start(
        &handle->signal,
        [](uv_signal_t* signal, int) { static_cast<Handle*>(signal->data)->on_signal(); },
        signal_number);
    if (rc != 0) {
        uv_close(reinterpret_cast<uv_handle_t*>(&handle->signal),
                 [](uv_handle_t* h) { delete static_cast<Handle*>(h->data); });
        return;
    }
    handle_ = handle;
}

SignalWatcher::~SignalWatcher() {
    if (handle_ == nullptr) return;
    uv_close(reinterpret_cast<uv_handle_t*>(&handle_->signal),
             [](uv_handle_t* h) { delete static_cast<Handle*>(h->data); });
}

struct LoopTimer::Handle {
    uv_timer_t timer{};
    std::function<void()> on_time;
};

LoopTimer::LoopTimer(EventLoop& loop, std::function<void()> on_time)
    : handle_(new Handle{{}, std::move(on_time)}) {
    // Initialising a timer only fills it in; it cannot fail.
    static_cast<void>(uv_timer_init(loop.Raw(), &handle_->timer));
    handle_->timer.data = handle_;
}

LoopTimer::~LoopTimer() {
    uv_close(reinterpret_cast<uv_handle_t*>(&handle_->timer),
             [](uv_handle_t* h) { delete static_cast<Handle*>(h->data); });
}

void LoopTimer::Start(unsigned long long milliseconds, unsigned long long repeat_milliseconds) {
    // Starting fails only for a timer that is closing, which this one is not while it exists.
    static_cast<void>(uv_timer_start(
        &handle_->timer, [](uv_timer_t* t) { static_cast<Handle*>(t->data)->on_time(); },
        milliseconds, repeat_milliseconds));
}

void LoopTimer::Stop() { static_cast<void>(uv_timer_stop(&handle_->timer)); }

struct BeforeWaitHook::Handle {
    uv_prepare_t prepare{};
    std::function<void()> on_pass;
};

BeforeWaitHook::BeforeWaitHook(EventLoop& loop, std::function<void()> on_pass)
    : handle_(new Handle{{}, std::move(on_pass)}) {
    // Initialising and starting a prepare handle only fill it in and list it; neither can fail.
    static_cast<void>(uv_prepare_init(loop.Raw(), &handle_->prepare));
    handle_->prepare.data = handle_;
    static_cast<void>(uv_prepare_start(
        &handle_->prepare, [](uv_prepare_t* p) { static_cast<Handle*>(p->data)->on_pass(); }));
    // The hook alone must not keep the loop running.
    uv_unref(reinterpret_cast<uv_handle_t*>(&handle_->prepare));
}

BeforeWaitHook::~BeforeWaitHook() {
    uv_close(reinterpret_cast<uv_handle_t*>(&handle_->prepare),
             [](uv_handle_t* h) { delete static_cast<Handle*>(h->data); });
}

struct LoopWakeup::Handle {
    uv_async_t async{};
    std::function<void()> on_wake;
};

LoopWakeup::LoopWakeup(EventLoop& loop, std::function<void()> on_wake)
    : handle_(new Handle{{}, std::move(on_wake)}) {
    // An async handle needs no descriptor of its own: the loop opened the one wakeup descriptor
    // that serves them all at its own start, so initialising one cannot fail.
    static_cast<void>(uv_async_init(loop.Raw(), &handle_->async, [](uv_async_t* a) {
        static_cast<Handle*>(a->data)->on_wake();
    }));
    handle_->async.data = handle_;
    uv_unref(reinterpret_cast<uv_handle_t*>(&handle_->async));
}

LoopWakeup::~LoopWakeup() {
    uv_close(reinterpret_cast<uv_handle_t*>(&handle_->async),
             [](uv_handle_t* h) { delete static_cast<Handle*>(h->data); });
}

void LoopWakeup::Wake() { static_cast<void>(uv_async_send(&handle_->async)); }

void LoopWakeup::KeepLoopRunning(bool keep) {
    if (keep) {
        uv_ref(reinterpret_cast<uv_handle_t*>(&handle_->async));
    } else {
        uv_unref(reinterpret_cast<uv_handle_t*>(&handle_->async));
    }
}

}  // namespace qv
