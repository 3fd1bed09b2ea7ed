#include "tools/cli/CliSystem.h"

#include <cstdlib>
#include <unistd.h>

namespace vistafold::cli {

bool StandardErrorIsTerminal()
{
    return ::isatty(STDERR_FILENO) == 1;
}

void SetEnvironmentVariable(const std::string& name, const std::string& value)
{
    ::setenv(name.c_str(), value.c_str(), 1);
}

} // namespace vistafold::cli
