#pragma once
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace vistafold {
class TTesselVistafold;
}

namespace vistafold::cli {

// kExitInterrupted: Ctrl-C cancelled the command, as shells report a program that SIGINT
// ended.
enum ExitStatus : int { kExitOk = 0, kExitFailed = 1, kExitUsage = 2, kExitNoPhone = 3, kExitInterrupted = 130 };

struct CommandOutput {
    std::ostream& out;
    std::ostream& err;
    bool json = false;
    bool progress = false;  // draw progress bars on `err`
};

struct GalleryCommand {
    std::string_view name;
    std::string_view arguments;  // for the usage text
    int min_args;
    int max_args;  // -1: no limit
    bool takes_recursive;
};

// The commands that talk to the phone; nullptr for an unknown name.
const GalleryCommand* FindGalleryCommand(std::string_view name);
const std::vector<GalleryCommand>& GalleryCommands();

// Runs a command whose arguments have been counted already, on an open control.
int RunGalleryCommand(TTesselVistafold& control, const GalleryCommand& command, const std::vector<std::string>& args,
                      bool recursive, const CommandOutput& io);

// "YYYY-MM-DD HH:MM:SS".
std::string FormatDateTime(double date_time);

} // namespace vistafold::cli
