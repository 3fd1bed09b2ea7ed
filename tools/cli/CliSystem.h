#pragma once
#include <string>

namespace vistafold::cli {

// The few services of the operating system that the tool itself needs.
bool StandardErrorIsTerminal();
// Sets a variable of this process's environment (the link reads its port map there).
void SetEnvironmentVariable(const std::string& name, const std::string& value);
// A new directory of this user's in the temporary directory; throws std::runtime_error.
std::string MakeTemporaryDirectory(const std::string& prefix);

} // namespace vistafold::cli
