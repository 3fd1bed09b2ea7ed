#include "demo/qt/QuitOnSignals.h"

#include <QApplication>
#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace vistafold::demo {
namespace {

int signal_pipe[2] = {-1, -1};

// A signal handler may only do what is safe in one: it writes a byte that the event loop
// reads.
void NoteSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const auto ignored = ::write(signal_pipe[1], &byte, 1);
}

} // namespace

void QuitOnTerminationSignals()
{
    if (signal_pipe[0] >= 0 || ::pipe2(signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    auto* notifier = new QSocketNotifier(signal_pipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, [] {
        char byte = 0;
        while (::read(signal_pipe[0], &byte, 1) > 0) {
        }
        // Closing the windows first ends what they run (a transfer that waits for the
        // phone) at its next block; the loop then leaves as soon as that has returned.
        QApplication::closeAllWindows();
        QCoreApplication::quit();
    });
    struct sigaction action {};
    action.sa_handler = NoteSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP})
        ::sigaction(signal_number, &action, nullptr);
}

} // namespace vistafold::demo
