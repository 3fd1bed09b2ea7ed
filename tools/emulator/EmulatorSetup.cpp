#include "tools/emulator/EmulatorSetup.h"

namespace vistafold::emulator {

std::unique_ptr<EmulatedGallery> MakeGallery(const EmulatorOptions& options)
{
    if (options.gallery_dir.empty())
        return EmulatedGallery::Sample(options.free_memory);
    const std::u8string utf8(options.gallery_dir.begin(), options.gallery_dir.end());
    return EmulatedGallery::FromDirectory(std::filesystem::path(utf8), options.writable, options.free_memory);
}

bool ChangeOptions(EmulatorOptions& options, const std::function<void(EmulatorOptions&)>& change,
                   EmulatedGallery& gallery, FaultInjector& faults)
{
    const auto old_seed = options.seed;
    const auto old_stop = options.stop_after_requests;
    const auto old_free = options.free_memory;
    change(options);
    if (options.free_memory != old_free)
        gallery.SetFreeMemory(options.free_memory);
    if (options.seed != old_seed)
        faults.Reseed(options.seed);
    return options.stop_after_requests != old_stop;
}

} // namespace vistafold::emulator
