#include "tools/cli/CliSystem.h"

#include "platform/WinText.h"

#include <windows.h>
#include <shellapi.h>
// The system's header makes this name a macro for its own function; ours is meant here.
#undef SetEnvironmentVariable

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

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

std::string UserConfigFolder()
{
    const wchar_t* folder = ::_wgetenv(L"APPDATA");
    return folder ? platform::Utf8FromWide(folder) : std::string(".");
}

void SetEnvironmentVariable(const std::string& name, const std::string& value)
{
    // Through the C runtime, whose copy of the environment getenv reads.
    ::_wputenv_s(platform::WideFromUtf8(name).c_str(), platform::WideFromUtf8(value).c_str());
}

std::string MakeTemporaryDirectory(const std::string& prefix)
{
    wchar_t folder[MAX_PATH + 1];
    const DWORD length = ::GetTempPathW(MAX_PATH + 1, folder);
    if (length == 0 || length > MAX_PATH)
        throw std::runtime_error("cannot find the temporary directory");
    const std::wstring base = std::wstring(folder, length) + platform::WideFromUtf8(prefix) +
                              std::to_wstring(::GetCurrentProcessId()) + L"-";
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        const std::wstring path = base + std::to_wstring(::GetTickCount() + attempt);
        if (::CreateDirectoryW(path.c_str(), nullptr))
            return platform::Utf8FromWide(path);
        if (::GetLastError() != ERROR_ALREADY_EXISTS)
            break;
    }
    throw std::runtime_error("cannot make a temporary directory in " + platform::Utf8FromWide(folder));
}

} // namespace vistafold::cli
