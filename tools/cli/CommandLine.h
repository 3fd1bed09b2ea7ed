#pragma once
#include <ostream>
#include <string>
#include <vector>

namespace vistafold::cli {

// `vistafold [connection options] COMMAND [ARGS]`: `args` are the words after the
// program's name. Returns the exit status: 0 success, 1 an operation failed, 2 wrong
// usage, 3 no phone could be connected. Progress bars go to `err` only when asked for
// (it is a terminal). Runs on the main thread.
int RunVistafold(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                 bool progress_bars = false);

} // namespace vistafold::cli
