#include "platform/PictureFormats.h"

#include "platform/FileBytes.h"

#include <algorithm>
#include <mutex>

namespace vistafold::platform {
namespace {

// One registry for the process, read by every thread that loads pictures.
std::mutex registry_mutex;
std::vector<FileFormat>& Registry()
{
    static std::vector<FileFormat> formats{
        {"bmp", "Bitmaps", typeid(Bitmap), [] { return std::make_unique<Bitmap>(); }}};
    return formats;
}

bool SameLetters(std::string_view a, std::string_view b)
{
    const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [&](char x, char y) { return lower(x) == lower(y); });
}

// What follows the last dot of the file's own name; dots of folder names do not count.
std::string_view ExtensionOf(std::string_view file_name)
{
    const std::size_t slash = file_name.find_last_of('/');
    const std::string_view name = slash == std::string_view::npos ? file_name : file_name.substr(slash + 1);
    const std::size_t dot = name.find_last_of('.');
    return dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
}

} // namespace

void RegisterFileFormat(std::string extension, std::string description, std::type_index graphic_class,
                        GraphicFactory create)
{
    const std::lock_guard lock(registry_mutex);
    Registry().push_back({std::move(extension), std::move(description), graphic_class, std::move(create)});
}

void UnregisterGraphicClass(std::type_index graphic_class)
{
    const std::lock_guard lock(registry_mutex);
    std::erase_if(Registry(), [&](const FileFormat& format) { return format.graphic_class == graphic_class; });
}

std::vector<FileFormat> FileFormats()
{
    const std::lock_guard lock(registry_mutex);
    return Registry();
}

std::optional<FileFormat> FileFormatOf(std::string_view file_name)
{
    const std::string_view extension = ExtensionOf(file_name);
    const std::lock_guard lock(registry_mutex);
    const auto& formats = Registry();
    const auto found = std::find_if(formats.rbegin(), formats.rend(),
                                    [&](const FileFormat& format) { return SameLetters(format.extension, extension); });
    if (found == formats.rend())
        return std::nullopt;
    return *found;
}

void Picture::LoadFromFile(const std::string& file_name)
{
    // Checked first: a graphic class may take a missing file quietly, and the picture
    // would then trade what it holds for an empty graphic.
    if (!FileExists(file_name))
        throw FileError("Cannot open \"" + file_name + "\": no such file");
    const auto format = FileFormatOf(file_name);
    if (!format)
        throw InvalidGraphic("Unknown picture file extension (." + std::string(ExtensionOf(file_name)) + ")");
    auto graphic = format->create();
    graphic->LoadFromFile(file_name);
    graphic_ = std::move(graphic);
}

void Picture::SaveToFile(const std::string& file_name) const
{
    if (graphic_)
        graphic_->SaveToFile(file_name);
}

} // namespace vistafold::platform
