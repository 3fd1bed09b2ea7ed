#pragma once
#include <string>
#include <vector>

namespace vistafold::cli {

// The few services of the operating system that the tool itself needs.

// The program's arguments as UTF-8, without the program's name. On Windows they come
// from the wide command line (the narrow one loses what the code page cannot hold), and
// the console is set to show UTF-8.
std::vector<std::string> ProgramArguments(int argc, char** argv);

// True when standard error is a terminal that can redraw a progress line in place.
bool StandardErrorIsTerminal();

// The user's configuration folder: $XDG_CONFIG_HOME, else ~/.config (%APPDATA% on
// Windows).
std::string UserConfigFolder();

// Sets a variable of this process's environment (the infrared layer reads where its
// neighbourhood is there).
void SetEnvironmentVariable(const std::string& name, const std::string& value);
// A new directory of this user's in the temporary directory; throws std::runtime_error.
std::string MakeTemporaryDirectory(const std::string& prefix);

} // namespace vistafold::cli
