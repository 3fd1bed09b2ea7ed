/*
 * Reports the Posix name rules as those of this system.
 */
#include "tools/cli/LocalNames.h"

namespace vistafold::cli {

LocalNameRules ThisSystemNameRules()
{
    return LocalNameRules::Posix;
}

} // namespace vistafold::cli
