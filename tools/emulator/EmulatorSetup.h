#pragma once
// What the cable and the infrared emulators do alike with their options.
#include "tools/emulator/EmulatedGallery.h"
#include "tools/emulator/FaultInjector.h"
#include "tools/emulator/PhoneEmulator.h"

#include <functional>
#include <memory>

namespace vistafold::emulator {

// The sample gallery, or the one in `options.gallery_dir`.
std::unique_ptr<EmulatedGallery> MakeGallery(const EmulatorOptions& options);

// Lets `change` edit `options` and passes a new free memory or seed on to the gallery
// and the faults. True when the number of requests to stop after has changed: the
// caller counts them again from now.
bool ChangeOptions(EmulatorOptions& options, const std::function<void(EmulatorOptions&)>& change,
                   EmulatedGallery& gallery, FaultInjector& faults);

} // namespace vistafold::emulator
