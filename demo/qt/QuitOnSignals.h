#pragma once

namespace vistafold::demo {

// Makes SIGINT, SIGTERM and SIGHUP end the application's event loop as closing its window
// does, so that what the program set up (the emulated phones and their neighbourhood) is
// taken down. Call once, after the application exists.
void QuitOnTerminationSignals();

} // namespace vistafold::demo
