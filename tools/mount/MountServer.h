#pragma once
#include "tools/mount/GalleryFileSystem.h"
#include "tools/mount/RequestQueue.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace vistafold {
class TTesselVistafold;
}
namespace vistafold::platform {
class MessageLoop;
}

namespace vistafold::mount {

// One mount of the gallery of the phone that an open control reaches, for as long as it
// is served. A thread of its own reads the kernel's requests and hands them over; the
// main thread, which runs the control, answers them in Serve.
//
// A phone that stops answering gives the control up (after one operation's retries);
// from then on every request is an I/O error at once, the mount stays, and it is opened
// again every kReconnectEvery until the phone answers.
class MountServer {
public:
    static constexpr std::chrono::seconds kReconnectEvery{2};

    // `report` gets one line for each change of the phone's state.
    MountServer(TTesselVistafold& control, platform::MessageLoop& loop, std::function<void(const std::string&)> report);
    ~MountServer();  // unmounts
    MountServer(const MountServer&) = delete;
    MountServer& operator=(const MountServer&) = delete;

    // Mounts for this user alone; false with the reason.
    bool Mount(const std::string& mount_point, std::string& error);
    // Serves until the mount is unmounted (fusermount3 -u), or SIGINT, SIGTERM or SIGHUP
    // arrives (then it unmounts).
    void Serve();

private:
    void ReadRequests();
    void WatchPhone();
    void Stop();

    TTesselVistafold& control_;
    platform::MessageLoop& loop_;
    std::function<void(const std::string&)> report_;
    RequestQueue queue_;
    GalleryFileSystem file_system_;
    fuse_session* session_ = nullptr;
    bool mounted_ = false;
    int stop_pipe_[2] = {-1, -1};
    std::thread reader_;
    std::atomic<bool> reader_ended_{false};
    bool phone_away_ = false;
    std::chrono::steady_clock::time_point next_reconnect_{};
};

} // namespace vistafold::mount
