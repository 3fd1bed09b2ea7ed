#include "platform/FileBytes.h"

#include "platform/WinText.h"

#include <windows.h>

#include <algorithm>
#include <atomic>

namespace vistafold::platform {
namespace {

[[noreturn]] void Fail(const char* what, const std::string& path, DWORD error)
{
    throw FileError(std::string(what) + " \"" + path + "\": " + SystemErrorText(error));
}

// Closes the handle on every way out, so that a throw leaks nothing.
class FileHandle {
public:
    explicit FileHandle(HANDLE handle) : handle_(handle) {}
    ~FileHandle()
    {
        if (handle_ != INVALID_HANDLE_VALUE)
            ::CloseHandle(handle_);
    }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    HANDLE Get() const { return handle_; }
    bool Close()
    {
        const bool closed = ::CloseHandle(handle_) != 0;
        handle_ = INVALID_HANDLE_VALUE;
        return closed;
    }

private:
    HANDLE handle_;
};

std::wstring TemporaryNameBeside(const std::wstring& path)
{
    static std::atomic<unsigned> counter{0};
    return path + L".vf-tmp-" + std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(counter++);
}

bool IsDirectory(const std::wstring& path)
{
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

} // namespace

bool FileExists(const std::string& path)
{
    const DWORD attributes = ::GetFileAttributesW(WideFromUtf8(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

void ReadFileBytes(const std::string& path, std::string& bytes)
{
    bytes.clear();
    FileHandle file(::CreateFileW(WideFromUtf8(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.Get() == INVALID_HANDLE_VALUE)
        Fail("Cannot open", path, ::GetLastError());
    char buffer[65536];
    for (;;) {
        DWORD count = 0;
        if (!::ReadFile(file.Get(), buffer, sizeof buffer, &count, nullptr))
            Fail("Cannot read", path, ::GetLastError());
        if (count == 0)
            return;
        bytes.append(buffer, count);
    }
}

std::string ReadFileBytes(const std::string& path)
{
    std::string bytes;
    ReadFileBytes(path, bytes);
    return bytes;
}

void WriteFileBytes(const std::string& path, std::string_view bytes)
{
    const std::wstring wide_path = WideFromUtf8(path);
    if (IsDirectory(wide_path))
        Fail("Cannot create", path, ERROR_ACCESS_DENIED);

    std::wstring temporary;
    HANDLE handle = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < 100 && handle == INVALID_HANDLE_VALUE; ++attempt) {
        temporary = TemporaryNameBeside(wide_path);
        handle = ::CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE && ::GetLastError() != ERROR_FILE_EXISTS)
            Fail("Cannot create", path, ::GetLastError());
    }
    if (handle == INVALID_HANDLE_VALUE)
        Fail("Cannot create", path, ERROR_FILE_EXISTS);

    FileHandle file(handle);
    const auto give_up = [&](const char* what, DWORD error) {
        if (file.Get() != INVALID_HANDLE_VALUE)
            file.Close();
        ::DeleteFileW(temporary.c_str());
        Fail(what, path, error);
    };
    std::size_t written = 0;
    while (written < bytes.size()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - written, 1u << 30));
        DWORD count = 0;
        if (!::WriteFile(file.Get(), bytes.data() + written, chunk, &count, nullptr))
            give_up("Cannot write", ::GetLastError());
        written += count;
    }
    // The name must never point at a file whose data has not reached the disk.
    if (!::FlushFileBuffers(file.Get()))
        give_up("Cannot write", ::GetLastError());
    if (!file.Close())
        give_up("Cannot write", ::GetLastError());
    if (!::MoveFileExW(temporary.c_str(), wide_path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        give_up("Cannot create", ::GetLastError());
}

} // namespace vistafold::platform
