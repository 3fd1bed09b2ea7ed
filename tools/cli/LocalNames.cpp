#include "tools/cli/LocalNames.h"

#include "platform/TextEncoding.h"

namespace vistafold::cli {
namespace {

constexpr std::size_t kMaxNameBytes = 255;

bool IsControl(char16_t c)
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

bool IsForbidden(char16_t c, LocalNameRules rules)
{
    if (c == u'/' || c == u'\\' || IsControl(c))
        return true;
    return rules == LocalNameRules::Windows && std::u16string_view(u":<>\"|?*").find(c) != std::u16string_view::npos;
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

// Windows drops trailing dots and spaces, so "a." would be written as "a": each becomes
// '_', which keeps the name as long as it was.
std::string WithoutTrailingDotsOrSpaces(std::string name)
{
    for (auto it = name.rbegin(); it != name.rend() && (*it == '.' || *it == ' '); ++it)
        *it = '_';
    return name;
}

// The upper case of the letters a Windows file system folds (ASCII, Latin-1, Greek and
// Cyrillic; enough for the names a phone carries).
std::string FoldedForWindows(const std::string& name)
{
    std::u16string text = Utf8ToUtf16(name);
    for (char16_t& c : text) {
        if ((c >= u'a' && c <= u'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7) || (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) ||
            (c >= 0x430 && c <= 0x44F))
            c = static_cast<char16_t>(c - 0x20);
        else if (c >= 0x450 && c <= 0x45F)
            c = static_cast<char16_t>(c - 0x50);
    }
    return Utf16ToUtf8(text);
}

// A name Windows takes for a device, whatever follows its first dot: "CON", "nul.txt",
// "COM1 .tar.gz".
bool IsWindowsDeviceName(const std::string& name)
{
    std::string base = name.substr(0, name.find('.'));
    while (!base.empty() && base.back() == ' ')
        base.pop_back();
    base = FoldedForWindows(base);
    static const char* const kDevices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    for (const char* device : kDevices)
        if (base == device)
            return true;
    if (base.size() >= 4 && (base.starts_with("COM") || base.starts_with("LPT"))) {
        const std::string number = base.substr(3);
        // COM0 to COM9, and the superscripts one to three that Windows takes for digits.
        return (number.size() == 1 && number[0] >= '0' && number[0] <= '9') || number == "\xC2\xB9" ||
               number == "\xC2\xB2" || number == "\xC2\xB3";
    }
    return false;
}

} // namespace

std::string SafeLocalName(std::u16string_view phone_name, LocalNameRules rules)
{
    std::u16string cleaned;
    cleaned.reserve(phone_name.size());
    for (char16_t c : phone_name)
        cleaned += IsForbidden(c, rules) ? u'_' : c;
    std::string name = CutUtf8(Utf16ToUtf8(cleaned), kMaxNameBytes);
    if (rules == LocalNameRules::Windows) {
        name = WithoutTrailingDotsOrSpaces(std::move(name));
        if (IsWindowsDeviceName(name))
            name = WithoutTrailingDotsOrSpaces("_" + CutUtf8(name, kMaxNameBytes - 1));
    }
    if (name.empty())
        return "unnamed";
    if (name == ".")
        return "_";
    if (name == "..")
        return "__";
    return name;
}

std::string UniqueLocalName(const std::string& name, std::set<std::string>& taken, LocalNameRules rules)
{
    const auto key = [rules](const std::string& candidate) {
        return rules == LocalNameRules::Windows ? FoldedForWindows(candidate) : candidate;
    };
    std::string candidate = name;
    for (int n = 2; taken.count(key(candidate)) != 0; ++n) {
        const std::string suffix = " (" + std::to_string(n) + ")";
        candidate = CutUtf8(name, kMaxNameBytes - suffix.size()) + suffix;
    }
    taken.insert(key(candidate));
    return candidate;
}

std::optional<std::filesystem::path> PathInDirectory(const std::filesystem::path& directory,
                                                     const std::string& local_name)
{
    const std::filesystem::path name = PathFromUtf8(local_name);
    if (name.empty() || name.has_root_name() || name.has_root_directory() || name != name.filename() ||
        name == "." || name == "..")
        return std::nullopt;
    return directory / name;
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
