/*
 * Gives the command-line tool its arguments, terminal check, configuration folder, environment and
 * temporary folders straight from POSIX calls, with no text conversion.
 */
#include "tools/cli/CliSystem.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <stdlib.h>
#include <unistd.h>

namespace vistafold::cli {

std::vector<std::string> ProgramArguments(int argc, char** argv)
{
    return std::vector<std::string>(argv + 1, argv + argc);
}

bool StandardErrorIsTerminal()
{
    return ::isatty(STDERR_FILENO) == 1;
}

std::string UserConfigFolder()
{
    // An empty XDG_CONFIG_HOME counts as unset. If HOME is unset as well, the result is
    // "/.config".
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config)
        return config;
    const char* home = std::getenv("HOME");
    return std::string(home ? home : "") + "/.config";
}

void SetEnvironmentVariable(const std::string& name, const std::string& value)
{
    ::setenv(name.c_str(), value.c_str(), 1);
}

std::string MakeTemporaryDirectory(const std::string& prefix)
{
    // mkdtemp replaces the six X's in place through data(), so afterwards pattern holds the name
    // of the directory it made.
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("cannot make a temporary directory " + pattern);
    return pattern;
}

} // namespace vistafold::cli
