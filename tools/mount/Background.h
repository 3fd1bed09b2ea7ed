#pragma once
#include <string>

namespace vistafold::mount {

// Starting in the background as mount helpers do: the command returns once the mount is
// ready (status 0), or with the status of the failure that came first, whose message the
// background process has written to standard error by then.
class Background {
public:
    // Forks before anything else has started a thread. In the parent it waits and exits
    // with the outcome; in the background process it returns, with a session of its own.
    static Background Start();

    // Background process: the mount is ready. The command returns; standard input, output
    // and error go to /dev/null from now on.
    void Ready();

private:
    explicit Background(int ready_fd) : ready_fd_(ready_fd) {}
    int ready_fd_;
};

} // namespace vistafold::mount
