// The one event loop of the program, and signal watchers on it.
#pragma once

#include <functional>
#include <memory>

struct uv_loop_s;

namespace qv {

// Owns the event loop. Everything of the server runs on it, on the thread that runs it.
class EventLoop {
  public:
    EventLoop();
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;
    // Runs the loop until every closed handle is released, then closes it.
    ~EventLoop();

    // Runs until no handle is active or `Stop` is called.
    void Run();
    // Runs one pass; with `wait` it blocks until at least one event is handled.
    // Returns whether active handles remain.
    bool RunOnce(bool wait);
    // Makes `Run` return after the current pass.
    void Stop();

    // The descriptor that becomes readable when the loop has work, for embedding in another loop.
    int BackendFd() const;
    // Milliseconds until the next timer is due; -1 when none is.
    int BackendTimeout() const;
    // Milliseconds of the loop's clock, updated at each pass.
    unsigned long long Now() const;

    // Runs passes until only inactive handles remain, then closes the loop. Returns false when
    // handles are still open (a leak of the caller's).
    bool Close();

    uv_loop_s* Raw() { return loop_.get(); }

  private:
    std::unique_ptr<uv_loop_s> loop_;
    bool closed_ = false;
};

// Calls a function on the loop's thread each time a signal arrives, while it exists.
class SignalWatcher {
  public:
    SignalWatcher(EventLoop& loop, int signal_number, std::function<void()> on_signal);
    SignalWatcher(const SignalWatcher&) = delete;
    SignalWatcher& operator=(const SignalWatcher&) = delete;
    ~SignalWatcher();

    // Returns whether the watcher was installed.
    bool Active() const { return handle_ != nullptr; }

  private:
    struct Handle;
    Handle* handle_ = nullptr;
};

// Calls a function on the loop's thread once the given time has passed, unless destroyed first.
class LoopTimer {
  public:
    LoopTimer(EventLoop& loop, std::function<void()> on_time);
    LoopTimer(const LoopTimer&) = delete;
    LoopTimer& operator=(const LoopTimer&) = delete;
    ~LoopTimer();

    void Start(unsigned long long milliseconds, unsigned long long repeat_milliseconds = 0);
    void Stop();

  private:
    struct Handle;
    Handle* handle_ = nullptr;
};

// Calls a function at every pass of the loop, just before it waits for events, while it exists.
class BeforeWaitHook {
  public:
    BeforeWaitHook(EventLoop& loop, std::function<void()> on_pass);
    BeforeWaitHook(const BeforeWaitHook&) = delete;
    BeforeWaitHook& operator=(const BeforeWaitHook&) = delete;
    ~BeforeWaitHook();

  private:
    struct Handle;
    Handle* handle_ = nullptr;
};

// Calls a function on the loop's thread after `Wake` was called from any thread, while it exists.
// Several wakes before the call may give one call. It keeps the loop running only while told to.
class LoopWakeup {
  public:
    LoopWakeup(EventLoop& loop, std::function<void()> on_wake);
    LoopWakeup(const LoopWakeup&) = delete;
    LoopWakeup& operator=(const LoopWakeup&) = delete;
    // Must run on the loop's thread, with no `Wake` running or still to come.
    ~LoopWakeup();

    // Safe from any thread.
    void Wake();
    // Whether the loop runs on for the wake to come, as for any active handle; on the loop's
    // thread only.
    void KeepLoopRunning(bool keep);

  private:
    struct Handle;
    Handle* handle_ = nullptr;
};

}  // namespace qv
