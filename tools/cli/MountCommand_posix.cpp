/*
 * Handles mount in three steps called in order. ParseMountArguments turns the words into a
 * MountRequest. PrepareMount checks the folder, makes its path absolute and, without -f, starts
 * the background process, whose Ready is reached through on_ready. ServeMount then mounts the
 * gallery and serves until the mount ends. Messages go to the error stream in the foreground and
 * to syslog in the background.
 */
#include "tools/cli/MountCommand.h"

#include "platform/MessageLoop.h"
#include "tools/cli/GalleryCommands.h"
#include "tools/mount/Background.h"
#include "tools/mount/MountServer.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sys/stat.h>
#include <syslog.h>

namespace vistafold::cli {

std::optional<MountRequest> ParseMountArguments(const std::vector<std::string>& args, std::string& error)
{
    MountRequest request;
    bool options_end = false;
    std::vector<std::string> points;
    for (const std::string& arg : args) {
        // Options count only before "--"; after it, "-f" is taken as a mount point.
        if (!options_end && (arg == "-f" || arg == "--foreground")) {
            request.foreground = true;
        } else if (!options_end && arg == "--") {
            options_end = true;
        } else if (!options_end && arg.size() > 1 && arg[0] == '-') {
            error = "unknown option " + arg + " of mount";
            return std::nullopt;
        } else {
            points.push_back(arg);
        }
    }
    if (points.size() != 1) {
        error = "usage: vistafold [connection options] mount [-f] MOUNTPOINT";
        return std::nullopt;
    }
    request.mount_point = points.front();
    return request;
}

std::optional<int> PrepareMount(MountRequest& request, std::ostream& err)
{
    struct stat status {};
    if (::stat(request.mount_point.c_str(), &status) != 0) {
        err << "vistafold: mount: " << request.mount_point << ": " << std::strerror(errno) << '\n';
        return kExitFailed;
    }
    if (!S_ISDIR(status.st_mode)) {
        err << "vistafold: mount: " << request.mount_point << " is not a folder\n";
        return kExitFailed;
    }
    // The background process may start elsewhere; its messages must name the same place.
    if (char* absolute = ::realpath(request.mount_point.c_str(), nullptr)) {
        request.mount_point = absolute;
        std::free(absolute);
    }
    if (!request.foreground) {
        // Shared, so the Background object lives as long as the copy of on_ready that holds it.
        auto background = std::make_shared<mount::Background>(mount::Background::Start());
        request.on_ready = [background] { background->Ready(); };
    }
    return std::nullopt;
}

int ServeMount(TTesselVistafold& control, const MountRequest& request, std::ostream& err)
{
    std::function<void(const std::string&)> report;
    if (request.foreground) {
        report = [&err](const std::string& line) { err << "vistafold: " << line << std::endl; };
    } else {
        ::openlog("vistafold", LOG_PID, LOG_USER);
        // Background reports go to syslog, each prefixed with the mount point.
        report = [mount_point = request.mount_point](const std::string& line) {
            ::syslog(LOG_NOTICE, "%s: %s", mount_point.c_str(), line.c_str());
        };
    }
    mount::MountServer server(control, platform::MessageLoop::Main(), report);
    std::string error;
    if (!server.Mount(request.mount_point, error)) {
        err << "vistafold: mount: " << error << '\n';
        return kExitFailed;
    }
    if (request.foreground)
        err << "vistafold: the phone's gallery is mounted on " << request.mount_point << " (Ctrl-C or fusermount3 -u "
            << request.mount_point << " unmounts it)" << std::endl;
    // Reached only after Mount succeeded, so a waiting command learns the mount is ready; on
    // failure it is never called.
    if (request.on_ready)
        request.on_ready();
    server.Serve();
    return kExitOk;
}

} // namespace vistafold::cli
