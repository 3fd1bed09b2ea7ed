/*
 * Parses the command line, starts either the infrared or the serial phone emulator, prints where
 * clients reach it, then sleeps until a termination signal and prints the emulator's statistics
 * before it is destroyed.
 */
#include "tools/emulator/EmulatorCommandLine.h"
#include "tools/emulator/InfraredPhoneEmulator.h"
#include "tools/emulator/PhoneEmulator.h"
#include "tools/emulator/TerminationSignals.h"

#include <exception>
#include <filesystem>
#include <iostream>

using namespace vistafold::emulator;

int main(int argc, char** argv)
{
    EmulatorCommandLine command_line;
    try {
        command_line = ParseEmulatorCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const CommandLineError& error) {
        std::cerr << "vistafold-emulator: " << error.what() << "\nTry 'vistafold-emulator --help'.\n";
        // Exit status 2 marks a bad command line, 1 a failure while running, 0 a normal end.
        return 2;
    }
    if (command_line.show_help) {
        std::cout << EmulatorHelpText();
        return 0;
    }

    // Before the phone's thread starts, so that only this thread takes the signals.
    BlockTerminationSignals();
    namespace fs = std::filesystem;
    if (command_line.irda) {
        try {
            // Leaves the neighbourhood when it goes, also after a signal.
            InfraredPhoneEmulator emulator(command_line.options, command_line.irda_device);
            // std::endl flushes, so a process reading this output sees the line as soon as the
            // emulator is ready.
            std::cout << "IRDA " << emulator.DeviceDirectory() << std::endl;
            WaitForTerminationSignal();
            std::cout << EmulatorSummary(emulator.Stats()) << std::flush;
        } catch (const std::exception& error) {
            std::cerr << "vistafold-emulator: " << error.what() << "\n";
            return 1;
        }
        return 0;
    }
    try {
        PhoneEmulator emulator(command_line.options);
        if (!command_line.link_path.empty()) {
            std::error_code error;
            // Only a link that an earlier run left behind is replaced, never a file.
            if (fs::is_symlink(command_line.link_path, error))
                fs::remove(command_line.link_path, error);
            // If a regular file still sits at the path, the link cannot be made and the run ends
            // with status 1.
            fs::create_symlink(emulator.DevicePath(), command_line.link_path, error);
            if (error) {
                std::cerr << "vistafold-emulator: cannot make the link " << command_line.link_path << ": "
                          << error.message() << "\n";
                return 1;
            }
        }
        std::cout << "DEVICE " << emulator.DevicePath() << std::endl;
        WaitForTerminationSignal();
        // Statistics are taken while the emulator still exists; it is destroyed only when the try
        // block ends, after the summary.
        const auto stats = emulator.Stats();
        if (!command_line.link_path.empty()) {
            std::error_code ignored;
            // Removal errors are ignored, so a link already gone does not change the exit status.
            fs::remove(command_line.link_path, ignored);
        }
        std::cout << EmulatorSummary(stats) << std::flush;
    } catch (const std::exception& error) {
        std::cerr << "vistafold-emulator: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
