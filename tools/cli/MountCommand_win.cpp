/*
 * Refuses mount where there is no FUSE: parsing always fails with the reason, and preparing or
 * serving returns the usage status.
 */
#include "tools/cli/MountCommand.h"

#include "tools/cli/GalleryCommands.h"

namespace vistafold::cli {

std::optional<MountRequest> ParseMountArguments(const std::vector<std::string>&, std::string& error)
{
    error = "mount needs FUSE: the gallery can be mounted on Linux only";
    return std::nullopt;
}

std::optional<int> PrepareMount(MountRequest&, std::ostream&)
{
    return kExitUsage;
}

int ServeMount(TTesselVistafold&, const MountRequest&, std::ostream&)
{
    return kExitUsage;
}

} // namespace vistafold::cli
