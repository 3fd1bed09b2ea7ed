#include "tools/cli/LocalNames.h"

#include "platform/TextEncoding.h"

namespace vistafold::cli {
namespace {

constexpr std::size_t kMaxNameBytes = 255;

bool IsControl(char16_t c)
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

// Cuts UTF-8 text to at most `limit` bytes without splitting a character.
std::string CutUtf8(std::string text, std::size_t limit)
{
    if (text.size() <= limit)
        return text;
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    text.resize(end);
    return text;
}

} // namespace

std::string SafeLocalName(std::u16string_view phone_name)
{
    std::u16string cleaned;
    cleaned.reserve(phone_name.size());
    for (char16_t c : phone_name)
        cleaned += (c == u'/' || c == u'\\' || IsControl(c)) ? u'_' : c;
    std::string name = CutUtf8(Utf16ToUtf8(cleaned), kMaxNameBytes);
    if (name.empty())
        return "unnamed";
    if (name == ".")
        return "_";
    if (name == "..")
        return "__";
    return name;
}

std::string UniqueLocalName(const std::string& name, std::set<std::string>& taken)
{
    std::string candidate = name;
    for (int n = 2; taken.count(candidate) != 0; ++n) {
        const std::string suffix = " (" + std::to_string(n) + ")";
        candidate = CutUtf8(name, kMaxNameBytes - suffix.size()) + suffix;
    }
    taken.insert(candidate);
    return candidate;
}

std::string DisplayName(std::u16string_view phone_name)
{
    std::u16string shown(phone_name);
    for (char16_t& c : shown)
        if (IsControl(c))
            c = u'?';
    return Utf16ToUtf8(shown);
}

std::filesystem::path PathFromUtf8(std::string_view utf8)
{
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string Utf8FromPath(const std::filesystem::path& path)
{
    const std::u8string utf8 = path.u8string();
    return std::string(utf8.begin(), utf8.end());
}

} // namespace vistafold::cli
