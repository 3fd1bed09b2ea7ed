/*
 * Converts between UTF-8 and UTF-16 with the system's code-page calls, and turns error numbers
 * into trimmed UTF-8 text.
 */
#include "platform/WinText.h"

#include <windows.h>

namespace vistafold::platform {

std::wstring WideFromUtf8(const std::string& text)
{
    // An empty input would make the length query return 0, as for a failure, so it is answered
    // here.
    if (text.empty())
        return {};
    // The first call, with no output buffer, returns the number of units needed. Sizes are given
    // explicitly, so no terminating zero is counted or written.
    const int length = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
    return wide;
}

std::string Utf8FromWide(const std::wstring& text)
{
    if (text.empty())
        return {};
    const int length =
        ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<std::size_t>(length), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), narrow.data(), length, nullptr,
                          nullptr);
    return narrow;
}

std::string SystemErrorText(unsigned long error)
{
    wchar_t* buffer = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
        0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text = length > 0 ? std::wstring(buffer, length) : std::wstring();
    ::LocalFree(buffer);
    // Strips trailing line ends, spaces and dots: "Access is denied.\r\n" becomes "Access is
    // denied".
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ' || text.back() == L'.'))
        text.pop_back();
    // An error number the system has no text for comes out as, for example, "system error 12345".
    if (text.empty())
        return "system error " + std::to_string(error);
    return Utf8FromWide(text);
}

} // namespace vistafold::platform
