#pragma once

namespace vistafold::emulator {

// Holds SIGINT, SIGTERM and SIGHUP back from every thread started after this call, so that
// WaitForTerminationSignal receives them.
void BlockTerminationSignals();
// Sleeps until one of those signals arrives; returns its number.
int WaitForTerminationSignal();

} // namespace vistafold::emulator
