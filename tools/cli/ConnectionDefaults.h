#pragma once
#include <optional>
#include <stdexcept>
#include <string>

namespace vistafold::cli {

// A setting the command line left out, and where it came from ("VISTAFOLD_PORT", or the
// defaults file and its line), so that a bad one can be named by its place.
struct DefaultSetting {
    std::string value;
    std::string source;
};

// The connection settings a user keeps: VISTAFOLD_PORT and VISTAFOLD_MODE first, then the
// defaults file. The command line comes before both.
struct ConnectionDefaults {
    std::optional<DefaultSetting> port;  // a device, or "auto"
    std::optional<DefaultSetting> mode;  // dau9p, dlr3 or irda
    std::optional<DefaultSetting> fast;  // yes or no
};

// A defaults file that cannot be read as one; the message names the file and the line.
class DefaultsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The defaults file: vistafold/vistafold.conf in the user's configuration folder
// ($XDG_CONFIG_HOME, else ~/.config; %APPDATA% on Windows). Lines "port = /dev/ttyUSB0",
// "mode = dlr3", "fast = yes"; "#" starts a comment.
std::string DefaultsFilePath();

// Reads the environment and the file (a missing file sets nothing). Throws DefaultsError
// for a line that is not a known setting.
ConnectionDefaults ReadConnectionDefaults();

// "yes"/"no" and their kin; nullopt for anything else.
std::optional<bool> YesOrNo(const std::string& text);

} // namespace vistafold::cli
