#pragma once
// The change count of a state that one thread changes and others read and wait on (a board's, a
// publisher's): the lock that guards the count guards the state too, and every call but Lock()
// is made with it held.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace zorvane {

class ChangeCount {
  public:
    std::unique_lock<std::mutex> Lock() const { return std::unique_lock<std::mutex>(mutex_); }

    // One change more; every waiter is woken.
    void Count() {
        ++version_;
        changed_.notify_all();
    }
    uint64_t Version() const { return version_; }

    // The state changes no more: every waiter is woken for good.
    void Close() {
        closed_ = true;
        changed_.notify_all();
    }
    bool Closed() const { return closed_; }

    // Waits, releasing the lock meanwhile, until the count differs from seen, the state closes
    // or timeout passes; the count then.
    uint64_t WaitForChange(std::unique_lock<std::mutex>& lock, uint64_t seen,
                           std::chrono::milliseconds timeout) const {
        changed_.wait_for(lock, timeout, [&] { return closed_ || version_ != seen; });
        return version_;
    }

  private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    uint64_t version_ = 0;
    bool closed_ = false;
};

}  // namespace zorvane
