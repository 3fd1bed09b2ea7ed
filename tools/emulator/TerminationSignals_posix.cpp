/*
 * Blocks SIGINT, SIGTERM and SIGHUP in the calling thread, whose mask threads created later
 * inherit, and takes them synchronously with sigwait rather than through a handler.
 */
#include "tools/emulator/TerminationSignals.h"

#include <csignal>
#include <pthread.h>

namespace vistafold::emulator {

namespace {
sigset_t TerminationSet()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}
} // namespace

void BlockTerminationSignals()
{
    const sigset_t set = TerminationSet();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

int WaitForTerminationSignal()
{
    const sigset_t set = TerminationSet();
    int signal_number = 0;
    // Retries until sigwait reports success.
    while (sigwait(&set, &signal_number) != 0) {
    }
    return signal_number;
}

} // namespace vistafold::emulator
