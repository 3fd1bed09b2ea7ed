#pragma once
#include "link/ConnSender.h"
#include "tools/cli/GalleryCommands.h"

#include <optional>
#include <string>
#include <vector>

namespace vistafold::cli {

// "dau9p", "dlr3", "irda": the names the command line uses for the modes.
const char* ModeOptionName(TConnectionMode mode);
// "DAU-9P cable", "DLR-3 cable", "infrared".
const char* ModeDescription(TConnectionMode mode);

// `vistafold ports [--probe]`: the serial devices that could hold the cable, with what is
// known about each; with `probe`, whether a phone answers on each in each of `modes`, and
// which. Exit status 0, or with `probe` 3 when no phone answered anywhere.
int RunPortsCommand(bool probe, const std::vector<TConnectionMode>& modes, const CommandOutput& io);

struct AnsweringPort {
    std::string device;
    TConnectionMode mode;
    std::string model;  // "6610"; empty when the phone's product code is not in the table
};

// `--port auto`: the first device on which a phone answers, trying `modes` in that order
// on each. Nothing when none answers; `tried` then says where it asked.
std::optional<AnsweringPort> FindAnsweringPort(const std::vector<TConnectionMode>& modes, std::string& tried);

} // namespace vistafold::cli
