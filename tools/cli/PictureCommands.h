#pragma once
#include <ostream>
#include <string>
#include <vector>

namespace vistafold {

// `vistafold picture show FILE` and `vistafold picture convert IN OUT`; `args` are the
// words after "picture". Returns 0 when done, 1 when it failed (one line on `err`
// says why) and 2 for wrong usage.
int RunPictureCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

} // namespace vistafold
