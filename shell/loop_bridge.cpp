// The event loop inside Qt's loop.
#include "shell/loop_bridge.h"

namespace qv {

LoopBridge::LoopBridge(EventLoop& loop, QObject* parent)
    : QObject(parent), loop_(loop), notifier_(loop.BackendFd(), QSocketNotifier::Read) {
    timer_.setSingleShot(true);
    connect(&notifier_, &QSocketNotifier::activated, this, [this] { RunPass(); });
    connect(&timer_, &QTimer::timeout, this, [this] { RunPass(); });
}

void LoopBridge::Kick() { timer_.start(0); }

void LoopBridge::RunPass() {
    // Work that the loop's callbacks hand to the window is deferred to Qt's loop, so a pass never
    // opens a nested Qt loop; this guard keeps libuv from ever being entered twice regardless.
    if (in_pass_) return;
    in_pass_ = true;
    const bool alive = loop_.RunOnce(false);
    in_pass_ = false;
    Rearm(alive);
}

void LoopBridge::Rearm(bool alive) {
    // A loop without active handles reports a due time of 0, which would spin; it has nothing to
    // wake up for until a server call gives it work and kicks it.
    const int due = alive ? loop_.BackendTimeout() : -1;
    if (due < 0) {
        timer_.stop();
    } else {
        timer_.start(due);
    }
}

}  // namespace qv
