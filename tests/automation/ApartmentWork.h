#pragma once
// What one thread of a host does with controls in an apartment of its own, as a host
// with a worker thread per device or a script host per thread does: create a control,
// set and read its properties, open the phone on its port, walk the gallery, download a
// file and check it byte for byte, close it and release it; round after round.
#include "OleText.h"
#include "automation/ComRef.h"
#include "automation/Tessel_TLB.h"

#include <filesystem>
#include <string>
#include <vector>

namespace tessel::testing {

// The phone one thread talks to, and what the thread expects of it.
struct ApartmentPhone {
    int com_number;       // the port it answers on
    std::u16string imei;  // its own, different from every other thread's phone's
    std::string logo;     // the bytes of its /Graphics/logo.bmp
};

// Enters an apartment on the calling thread, runs `rounds` rounds against `phone` (files
// go to `directory`) and leaves the apartment. The failures met, in words; empty when
// there were none. Stops at a round's first failure.
std::vector<std::string> UseControlsInOwnApartment(const ApartmentPhone& phone, const std::filesystem::path& directory,
                                                   int rounds);

} // namespace tessel::testing
