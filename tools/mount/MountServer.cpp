/*
 * Runs one FUSE mount of the gallery. The constructor makes a nonblocking, close-on-exec stop
 * pipe. Mount points the termination signals at that pipe and creates and mounts the session with
 * GalleryFileSystem's operations. Serve starts ReadRequests on its own thread, which waits on the
 * kernel's descriptor and the pipe and processes each request, while the main thread pumps the
 * loop, runs queued requests and watches the phone. Mount must succeed before Serve. The
 * destructor stops the reader, answers what is still queued, unmounts and puts back default signal
 * handling.
 */
#include "tools/mount/MountServer.h"

#include "control/VistafoldComp.h"
#include "platform/MessageLoop.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <unistd.h>

namespace vistafold::mount {
namespace {

// Where the termination signals write, so that the reading thread stops; a signal
// handler can do no more than that.
std::atomic<int> stop_signal_fd{-1};

void OnTerminationSignal(int)
{
    // Only an atomic load and write() happen here, both usable in a handler; the byte's value is
    // never read, only the pipe becoming readable counts.
    const int fd = stop_signal_fd.load();
    if (fd >= 0) {
        const char byte = 's';
        [[maybe_unused]] const ssize_t ignored = ::write(fd, &byte, 1);
    }
}

constexpr int kTerminationSignals[] = {SIGINT, SIGTERM, SIGHUP};

} // namespace

MountServer::MountServer(TTesselVistafold& control, platform::MessageLoop& loop,
                         std::function<void(const std::string&)> report)
    : control_(control), loop_(loop), report_(std::move(report)), queue_(loop), file_system_(control, queue_)
{
    // Nonblocking so that a write from the signal handler or Stop never blocks on a full pipe; a
    // full pipe already wakes the reader.
    if (::pipe2(stop_pipe_, O_CLOEXEC | O_NONBLOCK) != 0)
        throw std::runtime_error(std::string("cannot make a pipe: ") + std::strerror(errno));
}

MountServer::~MountServer()
{
    Stop();
    if (session_) {
        // Requests handed over but not yet run are answered with ENOTCONN while their session
        // still exists.
        queue_.FailQueued(ENOTCONN);
        if (mounted_)
            fuse_session_unmount(session_);
        fuse_session_destroy(session_);
    }
    // Signal handling is reset only when the handlers write to this server's pipe.
    if (stop_signal_fd.load() == stop_pipe_[1]) {
        stop_signal_fd = -1;
        for (int signal_number : kTerminationSignals)
            std::signal(signal_number, SIG_DFL);
    }
    ::close(stop_pipe_[0]);
    ::close(stop_pipe_[1]);
}

bool MountServer::Mount(const std::string& mount_point, std::string& error)
{
    // From here a termination signal unmounts: one that comes before Serve waits in the pipe.
    stop_signal_fd = stop_pipe_[1];
    struct sigaction action {};
    action.sa_handler = OnTerminationSignal;
    // SA_RESTART lets calls that a signal interrupts on other threads resume instead of failing
    // with EINTR.
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (int signal_number : kTerminationSignals)
        sigaction(signal_number, &action, nullptr);

    // For this user alone (no allow_other); the kernel checks the modes the mount shows.
    const char* arguments[] = {"vistafold", "-o", "fsname=vistafold,subtype=vistafold,default_permissions"};
    fuse_args args = FUSE_ARGS_INIT(3, const_cast<char**>(arguments));
    session_ = fuse_session_new(&args, &GalleryFileSystem::Operations(), sizeof(fuse_lowlevel_ops), &file_system_);
    fuse_opt_free_args(&args);
    if (!session_) {
        error = "cannot start a FUSE session";
        return false;
    }
    // On failure session_ stays set and mounted_ false, so the destructor destroys the session
    // without unmounting.
    if (fuse_session_mount(session_, mount_point.c_str()) != 0) {
        error = "cannot mount on " + mount_point + " (is FUSE there, /dev/fuse and fusermount3?)";
        return false;
    }
    mounted_ = true;
    return true;
}

void MountServer::ReadRequests()
{
    fuse_buf buffer{};
    pollfd watched[2] = {{fuse_session_fd(session_), POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    while (!fuse_session_exited(session_)) {
        if (::poll(watched, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        // The stop pipe wins even when a request is waiting too; its byte is not drained, since
        // the loop ends here.
        if (watched[1].revents != 0)
            break;
        // The same buffer is reused across calls and freed once after the loop.
        const int received = fuse_session_receive_buf(session_, &buffer);
        if (received == -EINTR || received == -EAGAIN)
            continue;
        if (received <= 0)
            break;  // unmounted
        fuse_session_process_buf(session_, &buffer);
    }
    std::free(buffer.mem);
    // Set before Wake, so the predicate in Serve sees it once the loop wakes.
    reader_ended_ = true;
    loop_.Wake();
}

void MountServer::Stop()
{
    if (reader_.joinable()) {
        const char byte = 's';
        // If the reader has already ended (unmount or signal), the byte is unread and join returns
        // at once.
        [[maybe_unused]] const ssize_t ignored = ::write(stop_pipe_[1], &byte, 1);
        reader_.join();
    }
}

void MountServer::Serve()
{
    reader_ = std::thread([this] { ReadRequests(); });
    for (;;) {
        // A deadline only while the phone is away, so the loop wakes for the next reconnect;
        // otherwise it waits for work or a change of state.
        const platform::Deadline deadline =
            phone_away_ ? platform::Deadline(next_reconnect_) : platform::Deadline(std::nullopt);
        loop_.PumpUntil(
            [this] {
                return reader_ended_ || queue_.HasWork() || (!phone_away_ && control_.GetState() == 0) ||
                       (phone_away_ && std::chrono::steady_clock::now() >= next_reconnect_);
            },
            deadline);
        if (reader_ended_)
            break;
        queue_.RunQueued();
        WatchPhone();
    }
    // The reader has already ended here; this join only reclaims the thread, so Stop later finds
    // nothing joinable.
    reader_.join();
}

void MountServer::WatchPhone()
{
    const auto now = std::chrono::steady_clock::now();
    if (!phone_away_) {
        // A state of 0 is what this code takes as the phone gone.
        if (control_.GetState() != 0)
            return;
        phone_away_ = true;
        queue_.SetPhoneAway(true);
        report_("the phone does not answer: every operation on the mount is an I/O error until it answers again");
        // The first attempt to reopen comes one kReconnectEvery (2 s) after the loss is noticed.
        next_reconnect_ = now + kReconnectEvery;
        return;
    }
    if (now < next_reconnect_)
        return;
    if (control_.Open()) {
        // The cache goes before the mount counts as connected, so no request answers from what the
        // earlier phone held.
        file_system_.ForgetGallery();
        phone_away_ = false;
        queue_.SetPhoneAway(false);
        report_("the phone answers again");
        return;
    }
    // Time taken anew: Open may have taken long, and the next attempt comes 2 s after this one
    // ended.
    next_reconnect_ = std::chrono::steady_clock::now() + kReconnectEvery;
}

} // namespace vistafold::mount
