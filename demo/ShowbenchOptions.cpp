/*
 * Reads Showbench's command line into flags, and turns a failure to create the control into one
 * line of advice for the user.
 */
#include "demo/ShowbenchOptions.h"

#include "demo/Tessel_TLB.h"
#include "platform/Com.h"

#include <cstring>

namespace vistafold::demo {

ShowbenchOptions ParseShowbenchOptions(int argc, char** argv)
{
    ShowbenchOptions options;
    // Index 0, the program name, is skipped. Each unknown argument overwrites the error, so the
    // message names the last one.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--emulator") == 0)
            options.emulator = true;
        else if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0)
            options.help = true;
        else
            options.error = std::string("unknown argument \"") + argv[i] + "\"";
    }
    return options;
}

std::string ControlCreationAdvice(const EOleException& failure)
{
    // Only an unregistered class gets the registration command; any other failure passes on the
    // exception's own text.
    if (failure.Status() == REGDB_E_CLASSNOTREG)
        return "the Vistafold control is not registered; register it with \"" + RegistrationToolPath() + " "
               + ControlLibraryPath() + "\" and start Showbench again";
    return std::string("the Vistafold control could not be created: ") + failure.what();
}

} // namespace vistafold::demo
