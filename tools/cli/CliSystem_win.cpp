#include "tools/cli/CliSystem.h"

#include "platform/WinText.h"

#include <windows.h>
#include <shellapi.h>

#include <charconv>
#include <cstdio>

namespace vistafold::cli {

std::vector<std::string> ProgramArguments(int argc, char** argv)
{
    ::SetConsoleOutputCP(CP_UTF8);
    int count = 0;
    wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (!wide)
        return std::vector<std::string>(argv + 1, argv + argc);
    std::vector<std::string> args;
    for (int i = 1; i < count; ++i)
        args.push_back(platform::Utf8FromWide(wide[i]));
    ::LocalFree(wide);
    return args;
}

bool StandardErrorIsTerminal()
{
    // The progress line is redrawn with terminal sequences: a console that cannot take
    // them gets no progress line rather than a garbled one.
    const HANDLE error = ::GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    if (error == INVALID_HANDLE_VALUE || !::GetConsoleMode(error, &mode))
        return false;
    return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) ||
           ::SetConsoleMode(error, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
}

std::optional<int> PortNumberForDevice(const std::string& device, std::string& reason)
{
    std::string_view name = device;
    if (name.starts_with("\\\\.\\"))
        name.remove_prefix(4);
    int number = 0;
    if (name.size() > 3 && (name[0] == 'C' || name[0] == 'c') && (name[1] == 'O' || name[1] == 'o') &&
        (name[2] == 'M' || name[2] == 'm')) {
        const auto digits = name.substr(3);
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
        if (error == std::errc() && end == digits.data() + digits.size() && number >= 1 && number <= 16)
            return number;
    }
    reason = device + " is not a serial port: name one of COM1 ... COM16";
    return std::nullopt;
}

} // namespace vistafold::cli
