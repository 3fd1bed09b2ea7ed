#include "platform/MessageLoop.h"
#include "tools/cli/CliSystem.h"
#include "tools/cli/CommandLine.h"

#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    // The thread that first asks for the main loop owns it; the phone's work runs here.
    vistafold::platform::MessageLoop::Main();
    const std::vector<std::string> args = vistafold::cli::ProgramArguments(argc, argv);
    const int status =
        vistafold::cli::RunVistafold(args, std::cout, std::cerr, vistafold::cli::StandardErrorIsTerminal());
    std::cout.flush();
    return status;
}
