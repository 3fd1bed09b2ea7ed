#pragma once

namespace vistafold::demo {

// Makes SIGINT, SIGTERM and SIGHUP close the application's windows and end its event loop,
// as closing the window does, so that what the program set up (the emulated phones and their
// neighbourhood) is taken down. Call once, after the application exists.
void QuitOnTerminationSignals();

} // namespace vistafold::demo
