/*
 * Reports the Windows name rules as this system's.
 */
#include "tools/cli/LocalNames.h"

namespace vistafold::cli {

LocalNameRules ThisSystemNameRules()
{
    return LocalNameRules::Windows;
}

} // namespace vistafold::cli
