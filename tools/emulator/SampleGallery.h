#pragma once
#include "platform/DateTime.h"

#include <string>
#include <vector>

namespace vistafold::emulator {

// One object of the built-in sample gallery: a folder, or a file with its contents.
struct SampleObject {
    std::u16string path;  // "/Graphics/logo.bmp"; parents come before their children
    bool folder = false;
    std::string contents;
    platform::DateTimeParts date;
};

// The usual folders of a phone's gallery with a few real pictures, tones and a sound
// clip of varied sizes, a nested folder with a non-ASCII name and an empty folder.
const std::vector<SampleObject>& SampleGalleryObjects();

} // namespace vistafold::emulator
