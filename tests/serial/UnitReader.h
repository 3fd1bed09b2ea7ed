#pragma once
// A line reader for the port's tests: the line carries units of a fixed size, and the
// main thread's work is to collect the whole ones. An urgent unit is worked as soon as it
// is in; others wait for the next one, as the phone's acknowledgements wait for its reply.
// After each write it may ask for a quiet, as the link does while the phone's answer is on
// its way.
#include "serial/CommP.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace vistafold::test_support {

class UnitReader : public TLineReader {
public:
    explicit UnitReader(std::size_t unit, bool urgent = true) : unit_(unit), urgent_(urgent) {}

    void Take(std::string_view bytes) override
    {
        const std::lock_guard lock(mutex_);
        if (taken_.empty())
            first_take_ = std::chrono::steady_clock::now();
        taken_ += bytes;
        take_thread_ = std::this_thread::get_id();
        ++takes;
    }
    std::size_t BytesWanted() const override
    {
        const std::lock_guard lock(mutex_);
        if (urgent_ && Waiting() >= unit_)
            return 0;
        return unit_ - taken_.size() % unit_;
    }
    std::size_t BytesToRead() const override
    {
        const std::lock_guard lock(mutex_);
        return unit_ - taken_.size() % unit_;
    }
    bool HasWork() const override
    {
        const std::lock_guard lock(mutex_);
        return Waiting() >= unit_;
    }
    std::size_t QuietBytesAfterWrite() const override { return quiet_bytes; }
    void Work() override
    {
        {
            const std::lock_guard lock(mutex_);
            const std::size_t whole = Waiting() / unit_ * unit_;
            worked += taken_.substr(worked.size(), whole);
        }
        ++works;
        work_thread = std::this_thread::get_id();
        if (on_work)
            on_work();
    }

    std::thread::id TakeThread() const
    {
        const std::lock_guard lock(mutex_);
        return take_thread_;
    }
    // When the event thread first took bytes.
    std::chrono::steady_clock::time_point FirstTake() const
    {
        const std::lock_guard lock(mutex_);
        return first_take_;
    }

    // Main thread.
    std::string worked;
    int works = 0;
    std::thread::id work_thread;
    std::function<void()> on_work;  // runs at the end of each Work
    std::atomic<int> takes{0};
    std::size_t quiet_bytes = 0;  // main thread: what QuietBytesAfterWrite answers

private:
    std::size_t Waiting() const { return taken_.size() - worked.size(); }

    const std::size_t unit_;
    const bool urgent_;
    mutable std::mutex mutex_;
    std::string taken_;
    std::thread::id take_thread_;
    std::chrono::steady_clock::time_point first_take_{};
};

} // namespace vistafold::test_support
