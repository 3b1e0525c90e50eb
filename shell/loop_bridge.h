// Runs the server's event loop inside Qt's, on the one thread of the program.
#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include "server/net/event_loop.h"

namespace qv {

// Runs a pass of the loop whenever its backend descriptor becomes readable or its next timer is
// due, and re-arms the due time after every pass.
class LoopBridge : public QObject {
    Q_OBJECT

  public:
    explicit LoopBridge(EventLoop& loop, QObject* parent = nullptr);

    // Asks for a pass as soon as Qt's loop runs again. Call it after anything that starts
    // sockets or timers of the loop from outside it: the loop takes them up only at its next pass.
    void Kick();

    // Runs one pass without waiting and re-arms the timer.
    void RunPass();

  private:
    void Rearm(bool alive);

    EventLoop& loop_;
    QSocketNotifier notifier_;
    QTimer timer_;
    bool in_pass_ = false;
};

}  // namespace qv
