// The libuv loop, signal watchers and timers.
#include "server/event_loop.h"

#include <uv.h>

namespace qv {

// Wraps a libuv loop, with signal watchers, timers and a before-wait hook that call a stored
// function on it. Each wrapper keeps its libuv handle and callback together in one heap block,
// reached through the handle's data pointer. Destroying a wrapper only begins the close: the block
// is freed by a callback on a later loop pass, so the loop must still run after that.
EventLoop::EventLoop() : loop_(std::make_unique<uv_loop_t>()) { uv_loop_init(loop_.get()); }

EventLoop::~EventLoop() { Close(); }

void EventLoop::Run() { uv_run(loop_.get(), UV_RUN_DEFAULT); }

// Returns true while active handles or requests remain, so a caller can keep calling until false.
bool EventLoop::RunOnce(bool wait) {
    return uv_run(loop_.get(), wait ? UV_RUN_ONCE : UV_RUN_NOWAIT) != 0;
}

void EventLoop::Stop() { uv_stop(loop_.get()); }

int EventLoop::BackendFd() const { return uv_backend_fd(loop_.get()); }

int EventLoop::BackendTimeout() const { return uv_backend_timeout(loop_.get()); }

// The time is cached per pass, so it stands still during a long callback.
unsigned long long EventLoop::Now() const { return uv_now(loop_.get()); }

bool EventLoop::Close() {
    if (closed_) return true;
    // Close callbacks of handles released just before run on the next pass; a bounded number
    // of passes lets them finish without ever blocking here.
    for (int pass = 0; pass < 16; ++pass) uv_run(loop_.get(), UV_RUN_NOWAIT);
    // Fails while a handle is still open; closed_ then stays false and a later call tries again.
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
    uv_signal_init(loop.Raw(), &handle->signal);
    handle->signal.data = handle;
    const int rc = uv_signal_start(
        &handle->signal,
        [](uv_signal_t* signal, int) { static_cast<Handle*>(signal->data)->on_signal(); },
        signal_number);
    // The handle is already registered with the loop here, so it must go through uv_close and
    // cannot be deleted directly.
    if (rc != 0) {
        uv_close(reinterpret_cast<uv_handle_t*>(&handle->signal),
                 [](uv_handle_t* h) { delete static_cast<Handle*>(h->data); });
        return;
    }
    // Set only once the signal is being watched, so the destructor closes nothing after a failed
    // start.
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
    uv_timer_init(loop.Raw(), &handle_->timer);
    handle_->timer.data = handle_;
}

LoopTimer::~LoopTimer() {
    uv_close(reinterpret_cast<uv_handle_t*>(&handle_->timer),
             [](uv_handle_t* h) { delete static_cast<Handle*>(h->data); });
}

// Calling this on a running timer restarts it. With 500 and 2000 it fires after about 500 ms, then
// every 2000 ms; a repeat of 0 fires once.
void LoopTimer::Start(unsigned long long milliseconds, unsigned long long repeat_milliseconds) {
    uv_timer_start(
        &handle_->timer, [](uv_timer_t* t) { static_cast<Handle*>(t->data)->on_time(); },
        milliseconds, repeat_milliseconds);
}

void LoopTimer::Stop() { uv_timer_stop(&handle_->timer); }

struct BeforeWaitHook::Handle {
    uv_prepare_t prepare{};
    std::function<void()> on_pass;
};

BeforeWaitHook::BeforeWaitHook(EventLoop& loop, std::function<void()> on_pass)
    : handle_(new Handle{{}, std::move(on_pass)}) {
    uv_prepare_init(loop.Raw(), &handle_->prepare);
    handle_->prepare.data = handle_;
    uv_prepare_start(&handle_->prepare,
                     [](uv_prepare_t* p) { static_cast<Handle*>(p->data)->on_pass(); });
    // The hook alone must not keep the loop running.
    uv_unref(reinterpret_cast<uv_handle_t*>(&handle_->prepare));
}

BeforeWaitHook::~BeforeWaitHook() {
    uv_close(reinterpret_cast<uv_handle_t*>(&handle_->prepare),
             [](uv_handle_t* h) { delete static_cast<Handle*>(h->data); });
}

}  // namespace qv
