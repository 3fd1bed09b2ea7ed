/*
 * Lets a mount command return only once its background process says the mount is ready, or with
 * that process's exit status if it ends first. Start makes a close-on-exec pipe and forks: the
 * child keeps the write end, starts its own session and returns, while the parent blocks reading
 * one byte. Ready is then called in the child: it sends standard streams to /dev/null, writes the
 * byte and closes the pipe, so the parent exits with 0. Calling Ready again does nothing.
 */
#include "tools/mount/Background.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace vistafold::mount {

Background Background::Start()
{
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0)
        throw std::runtime_error(std::string("cannot make a pipe: ") + std::strerror(errno));
    // Buffered output is flushed before the fork so that it is not written twice, once by each
    // process.
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child < 0)
        throw std::runtime_error(std::string("cannot start in the background: ") + std::strerror(errno));
    if (child == 0) {
        ::close(ready[0]);
        ::setsid();  // no hang-up when the terminal goes
        return Background(ready[1]);
    }
    ::close(ready[1]);
    char byte = 0;
    ssize_t got = 0;
    do
        got = ::read(ready[0], &byte, 1);
    while (got < 0 && errno == EINTR);
    // A read of 0 bytes means the child closed its write end without calling Ready, usually by
    // exiting, so the parent collects it below.
    if (got == 1)
        std::_Exit(0);  // ready; the mount goes on in the background
    // The background process ended before the mount was ready: its status is ours.
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // A child killed by a signal has no exit status, so the parent exits with 1.
    std::_Exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
}

void Background::Ready()
{
    if (ready_fd_ < 0)
        return;
    // Flushed first so that output still pending goes to the original streams, not to /dev/null.
    std::fflush(nullptr);
    const int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
        ::dup2(null, STDIN_FILENO);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        // If one of the standard descriptors was closed, open may return 0, 1 or 2; that
        // descriptor now serves as a standard stream and must stay open.
        if (null > STDERR_FILENO)
            ::close(null);
    }
    const char byte = 'R';
    [[maybe_unused]] const ssize_t ignored = ::write(ready_fd_, &byte, 1);
    ::close(ready_fd_);
    ready_fd_ = -1;
}

} // namespace vistafold::mount
