#pragma once

// A gate that threads wait at until the test opens it, for fakes that hold
// a call (a lookup, say) as long as the test wants.

#include <condition_variable>
#include <mutex>

namespace support {

class Gate {
public:
    explicit Gate(bool open = false)
        : open_(open) {}

    void Open() {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        opened_.notify_all();
    }

    void Wait() {
        std::unique_lock lock(mutex_);
        opened_.wait(lock, [this] { return open_; });
    }

    bool IsOpen() {
        std::lock_guard lock(mutex_);
        return open_;
    }

private:
    std::mutex mutex_;
    std::condition_variable opened_;
    bool open_;
};

} // namespace support
