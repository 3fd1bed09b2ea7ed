/*
 * Carries file-system requests from any thread to the main thread. Hand queues a request under the
 * mutex and wakes the loop, and RunQueued or FailQueued drain the queue through Take, which pops
 * one request at a time under the lock so that each piece of work runs with the lock released.
 * Phone requests get EIO while phone_away_ is set.
 */
#include "tools/mount/RequestQueue.h"

#include "platform/MessageLoop.h"

#include <cerrno>
#include <exception>

namespace vistafold::mount {

void RequestQueue::Hand(fuse_req_t req, Needs needs, std::function<void()> work)
{
    if (needs == Needs::Phone && phone_away_) {
        fuse_reply_err(req, EIO);
        return;
    }
    {
        const std::lock_guard lock(mutex_);
        requests_.push_back(Request{req, needs, std::move(work)});
    }
    // The wake comes after the lock is released, so the woken main thread can take the new request
    // at once.
    loop_.Wake();
}

bool RequestQueue::HasWork() const
{
    const std::lock_guard lock(mutex_);
    return !requests_.empty();
}

bool RequestQueue::Take(Request& request)
{
    const std::lock_guard lock(mutex_);
    if (requests_.empty())
        return false;
    request = std::move(requests_.front());
    requests_.pop_front();
    return true;
}

void RequestQueue::RunQueued()
{
    Request request;
    while (Take(request)) {
        // The flag is checked again here because the phone may go away while the request waits in
        // the queue.
        if (request.needs == Needs::Phone && phone_away_) {
            fuse_reply_err(request.req, EIO);
            continue;
        }
        try {
            request.work();
        } catch (const std::exception&) {
            // Every operation answers as its last step: one that throws has not answered.
            fuse_reply_err(request.req, EIO);
        }
    }
}

void RequestQueue::FailQueued(int error)
{
    Request request;
    while (Take(request))
        fuse_reply_err(request.req, error);
}

} // namespace vistafold::mount
