/* Preloaded into Wine when a test pass hands pseudo-terminals to Windows programs as
 * COM ports. Wine's serial port ends every WaitCommEvent at once on a device whose
 * modem lines cannot be read, and a pseudo-terminal has none; this makes it read as a
 * cable with nothing to report (CTS, DSR and carrier steadily on), as a three-wire
 * cable on a real port does. Everything else reaches the system unchanged. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdarg.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

typedef int (*IoctlFunction)(int, unsigned long, ...);

int ioctl(int fd, unsigned long request, ...)
{
    static IoctlFunction system_ioctl;
    if (!system_ioctl)
        system_ioctl = (IoctlFunction)dlsym(RTLD_NEXT, "ioctl");
    va_list args;
    va_start(args, request);
    void *argument = va_arg(args, void *);
    va_end(args);

    const int saved_errno = errno;
    const int result = system_ioctl(fd, request, argument);
    if (result != 0 && request == TIOCMGET && errno == ENOTTY && isatty(fd)) {
        *(int *)argument = TIOCM_CTS | TIOCM_DSR | TIOCM_CAR;
        errno = saved_errno;
        return 0;
    }
    return result;
}
