#pragma once
#include "tools/mount/Fuse.h"

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>

namespace vistafold::platform {
class MessageLoop;
}

namespace vistafold::mount {

// File-system requests on their way from the thread that reads them from the kernel to
// the main thread, which alone runs the phone. The main thread runs them one at a time,
// in the order they came, and only from its own serving loop: never from a wait inside a
// phone operation, where a second operation would start while the first one waits.
class RequestQueue {
public:
    // Phone: answered with EIO at once while the phone is away. Bookkeeping: runs even
    // then (closing a file must let go of it).
    enum class Needs { Phone, Bookkeeping };

    explicit RequestQueue(platform::MessageLoop& loop) : loop_(loop) {}

    // Any thread. `work` answers `req`.
    void Hand(fuse_req_t req, Needs needs, std::function<void()> work);
    bool HasWork() const;
    // Main thread, from its serving loop: runs what is queued.
    void RunQueued();
    // Main thread: answers what is queued with `error` without running it.
    void FailQueued(int error);

    // Any thread.
    void SetPhoneAway(bool away) { phone_away_ = away; }
    bool PhoneAway() const { return phone_away_; }

private:
    struct Request {
        fuse_req_t req;
        Needs needs;
        std::function<void()> work;
    };
    bool Take(Request& request);

    platform::MessageLoop& loop_;
    mutable std::mutex mutex_;
    std::deque<Request> requests_;
    std::atomic<bool> phone_away_{false};
};

} // namespace vistafold::mount
