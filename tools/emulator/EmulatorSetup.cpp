/*
 * Builds the gallery the emulator serves and applies option changes while it runs. MakeGallery
 * starts from the in-memory sample or a directory, then places each of the options' placed objects
 * by folder name. ChangeOptions runs the caller's edit and forwards only the values that changed.
 */
#include "tools/emulator/EmulatorSetup.h"

#include <stdexcept>

namespace vistafold::emulator {

std::unique_ptr<EmulatedGallery> MakeGallery(const EmulatorOptions& options)
{
    std::unique_ptr<EmulatedGallery> gallery;
    if (options.gallery_dir.empty()) {
        gallery = EmulatedGallery::Sample(options.free_memory);
    } else {
        // The bytes of gallery_dir are copied into a u8string so that std::filesystem reads the
        // path as UTF-8 rather than in the platform's narrow encoding.
        const std::u8string utf8(options.gallery_dir.begin(), options.gallery_dir.end());
        gallery = EmulatedGallery::FromDirectory(std::filesystem::path(utf8), options.writable, options.free_memory);
    }
    for (const EmulatorOptions::PlacedObject& placed : options.placed_objects) {
        const std::optional<std::uint32_t> folder = gallery->CodeOf(placed.folder);
        // Fails when the folder name has no code or Place returns 0. The message shows "?" when
        // the folder name cannot be converted from UTF-16.
        if (!folder || gallery->Place(*folder, placed.name, placed.is_folder, placed.contents) == 0)
            throw std::runtime_error("cannot place an object into the emulated gallery's folder " +
                                     Utf16ToUtf8(placed.folder).value_or("?"));
    }
    return gallery;
}

bool ChangeOptions(EmulatorOptions& options, const std::function<void(EmulatorOptions&)>& change,
                   EmulatedGallery& gallery, FaultInjector& faults)
{
    // Old values are kept so that only real changes are forwarded; setting the same seed again
    // leaves the fault streams where they are.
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
