#pragma once
#include "platform/Bitmap.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

namespace vistafold::platform {

using GraphicFactory = std::function<std::unique_ptr<Bitmap>()>;

// One entry of the registry of picture file formats: the extension (without the dot)
// that a picture class reads and writes.
struct FileFormat {
    std::string extension;
    std::string description;
    std::type_index graphic_class;
    GraphicFactory create;
};

// Adds an entry; a later entry for the same extension wins over an earlier one. The
// registry starts with "bmp" for Bitmap itself. The registry is the process's; any thread
// may use it.
void RegisterFileFormat(std::string extension, std::string description, std::type_index graphic_class,
                        GraphicFactory create);
// Removes every entry of the class.
void UnregisterGraphicClass(std::type_index graphic_class);

template <class Graphic>
void RegisterFileFormat(std::string extension, std::string description)
{
    RegisterFileFormat(std::move(extension), std::move(description), typeid(Graphic),
                       [] { return std::make_unique<Graphic>(); });
}

template <class Graphic>
void UnregisterGraphicClass()
{
    UnregisterGraphicClass(typeid(Graphic));
}

// The entries in the order they were added.
std::vector<FileFormat> FileFormats();
// The entry for the extension of `file_name` (after its last dot, letter case ignored).
std::optional<FileFormat> FileFormatOf(std::string_view file_name);

// Holds one graphic of whatever registered class its file asked for.
class Picture {
public:
    Picture() = default;

    // Loads the file through a new graphic of the class registered for its extension,
    // which then replaces the held one. Throws FileError when there is no such file and
    // InvalidGraphic for an unregistered extension; the held graphic then stays, as it
    // does when the graphic's own loading throws.
    void LoadFromFile(const std::string& file_name);
    // Saves through the held graphic, which picks the file format; nothing without one.
    void SaveToFile(const std::string& file_name) const;

    Bitmap* Graphic() { return graphic_.get(); }
    const Bitmap* Graphic() const { return graphic_.get(); }
    void SetGraphic(std::unique_ptr<Bitmap> graphic) { graphic_ = std::move(graphic); }

private:
    std::unique_ptr<Bitmap> graphic_;
};

} // namespace vistafold::platform
