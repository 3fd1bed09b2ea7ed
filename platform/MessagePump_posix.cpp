/*
 * Implements the plain POSIX pump with a flag guarded by a mutex and a condition variable: Wake
 * sets the flag and notifies, and WaitUntil blocks until the flag is set or the deadline passes,
 * then clears it. Because the flag stays set, a Wake made before WaitUntil starts is not lost, and
 * there are no host events to run.
 */
#include "platform/MessageLoop.h"

#include <condition_variable>
#include <mutex>

namespace vistafold::platform {
namespace {

class PlainPump final : public MessagePump {
public:
    void ProcessHostEvents() override {}

    void WaitUntil(Deadline deadline) override
    {
        std::unique_lock lock(mutex_);
        if (deadline)
            woken_cv_.wait_until(lock, *deadline, [this] { return woken_; });
        else
            woken_cv_.wait(lock, [this] { return woken_; });
        woken_ = false;
    }

    void Wake() override
    {
        {
            std::lock_guard lock(mutex_);
            woken_ = true;
        }
        woken_cv_.notify_one();
    }

private:
    std::mutex mutex_;
    std::condition_variable woken_cv_;
    bool woken_ = false;
};

} // namespace

std::unique_ptr<MessagePump> MakePlainPump()
{
    return std::make_unique<PlainPump>();
}

} // namespace vistafold::platform
