#pragma once
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace vistafold {
class TTesselVistafold;
}

namespace vistafold::cli {

// `vistafold [connection options] mount [-f] MOUNTPOINT`: the phone's gallery as a folder
// (Linux, with FUSE), served over one connection until it is unmounted.
struct MountRequest {
    std::string mount_point;
    bool foreground = false;  // -f: serve here until Ctrl-C, SIGTERM or fusermount3 -u
    std::function<void()> on_ready;  // tells a command waiting in the foreground
};

// The words after "mount"; nothing, with the reason, when they are not a mount request.
std::optional<MountRequest> ParseMountArguments(const std::vector<std::string>& args, std::string& error);

// Before the phone is connected: checks the mount point and, without -f, goes on in the
// background (the command returns once the mount is ready, or with the failure). Nothing
// to go on with the connection, or the exit status.
std::optional<int> PrepareMount(MountRequest& request, std::ostream& err);

// Mounts and serves on an open control until the mount ends; the exit status.
int ServeMount(TTesselVistafold& control, const MountRequest& request, std::ostream& err);

} // namespace vistafold::cli
