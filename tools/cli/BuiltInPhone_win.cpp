/*
 * On Windows neither emulated phone can start: both factories throw std::runtime_error, which the
 * command line reports before exiting with kExitNoPhone.
 */
#include "tools/cli/BuiltInPhone.h"

#include <stdexcept>

namespace vistafold::cli {

std::unique_ptr<BuiltInPhone> StartBuiltInPhone(bool)
{
    throw std::runtime_error("the emulated phone runs on Linux only: start vistafold-emulator there and reach "
                             "its device as a COM port with --com N");
}

std::unique_ptr<BuiltInPhone> StartBuiltInInfraredPhone()
{
    throw std::runtime_error("the emulated phone runs on Linux only");
}

} // namespace vistafold::cli
