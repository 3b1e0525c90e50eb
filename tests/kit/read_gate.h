// Holds reads on a reader's thread, before each starts, until the test lets them pass.
#pragma once

#include <chrono>
#include <climits>
#include <condition_variable>
#include <mutex>

namespace qv::test {

class ReadGate {
  public:
    // A read held longer than `bound` passes anyway, so a failing test never hangs.
    explicit ReadGate(std::chrono::milliseconds bound = std::chrono::seconds(10)) : bound_(bound) {}

    // On the reader's thread: waits until this read may pass.
    void Hold() {
        std::unique_lock<std::mutex> lock(mutex_);
        const int number = ++entered_;
        changed_.notify_all();
        changed_.wait_for(lock, bound_, [&] { return passing_ >= number; });
    }
    // Whether `count` reads have reached the gate within a few seconds.
    bool Entered(int count) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return entered_ >= count; });
    }
    // The reads that have reached the gate so far.
    int EnteredSoFar() {
        const std::lock_guard<std::mutex> lock(mutex_);
        return entered_;
    }
    // Lets the reads pass up to the `last`th, those that have not come yet included.
    void Pass(int last) {
        const std::lock_guard<std::mutex> lock(mutex_);
        passing_ = last;
        changed_.notify_all();
    }
    // Lets every read pass, those to come included.
    void Release() { Pass(INT_MAX); }

  private:
    const std::chrono::milliseconds bound_;
    std::mutex mutex_;
    std::condition_variable changed_;
    int entered_ = 0;
    int passing_ = 0;
};

}  // namespace qv::test
