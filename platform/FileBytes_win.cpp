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
    FileHandle(FileHandle&& other) noexcept : handle_(other.handle_) { other.handle_ = INVALID_HANDLE_VALUE; }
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

// What an open file is, for a reader that takes files on a disk only; empty for one.
std::string KindProblem(HANDLE file)
{
    switch (::GetFileType(file)) {
    case FILE_TYPE_DISK: {
        BY_HANDLE_FILE_INFORMATION information{};
        if (::GetFileInformationByHandle(file, &information) &&
            (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            return "not a regular file (a folder)";
        return {};
    }
    case FILE_TYPE_PIPE: return "not a regular file (a named pipe)";
    case FILE_TYPE_CHAR: return "not a regular file (a device)";
    default: return "not a regular file (of another kind)";
    }
}

// Opening a named pipe or a device takes no time; what they hold is never read.
FileHandle OpenRegularFile(const std::string& path)
{
    FileHandle file(::CreateFileW(WideFromUtf8(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.Get() == INVALID_HANDLE_VALUE)
        Fail("Cannot open", path, ::GetLastError());
    if (const std::string problem = KindProblem(file.Get()); !problem.empty())
        throw FileError("Cannot open \"" + path + "\": " + problem);
    return file;
}

void ReadInto(const std::string& path, std::string& bytes, std::size_t limit)
{
    bytes.clear();
    const FileHandle file = OpenRegularFile(path);
    char buffer[65536];
    while (bytes.size() < limit) {
        DWORD count = 0;
        const auto wanted = static_cast<DWORD>(std::min<std::size_t>(sizeof buffer, limit - bytes.size()));
        if (!::ReadFile(file.Get(), buffer, wanted, &count, nullptr))
            Fail("Cannot read", path, ::GetLastError());
        if (count == 0)
            return;
        bytes.append(buffer, count);
    }
}

// The path in the system's own spelling: whole, with back slashes. Some of the system's
// file calls (the replace among them) refuse a name written with forward slashes, which
// the others take.
std::wstring FullPath(const std::string& path, const std::wstring& wide_path)
{
    std::wstring full(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = ::GetFullPathNameW(wide_path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
        if (length == 0)
            Fail("Cannot create", path, ::GetLastError());
        if (length < full.size()) {
            full.resize(length);
            return full;
        }
        full.resize(length + 1);
    }
}

// Where the bytes for `path` go: the file a symbolic link names (the link stays), else
// `path` itself. A link to nothing is refused.
std::wstring WriteTarget(const std::string& path, const std::wstring& wide_path)
{
    const DWORD attributes = ::GetFileAttributesW(wide_path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return wide_path;
    FileHandle link_target(::CreateFileW(wide_path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (link_target.Get() == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            throw FileError("Cannot create \"" + path + "\": a symbolic link to a file that does not exist");
        Fail("Cannot create", path, error);
    }
    std::wstring target(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = ::GetFinalPathNameByHandleW(link_target.Get(), target.data(),
                                                         static_cast<DWORD>(target.size()), FILE_NAME_NORMALIZED);
        if (length == 0)
            Fail("Cannot create", path, ::GetLastError());
        if (length < target.size()) {
            target.resize(length);
            return target;
        }
        target.resize(length + 1);
    }
}

} // namespace

bool FileExists(const std::string& path)
{
    const DWORD attributes = ::GetFileAttributesW(WideFromUtf8(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::string UnreadableFileReason(const std::string& path)
{
    const std::wstring wide_path = WideFromUtf8(path);
    const DWORD attributes = ::GetFileAttributesW(wide_path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = ::GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? "no such file" : SystemErrorText(error);
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        return "not a regular file (a folder)";
    // Devices (NUL, COM1, a pipe's name) answer with attributes too: ask the opened file.
    FileHandle file(::CreateFileW(wide_path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (file.Get() == INVALID_HANDLE_VALUE)
        return SystemErrorText(::GetLastError());
    return KindProblem(file.Get());
}

void ReadFileBytes(const std::string& path, std::string& bytes)
{
    ReadInto(path, bytes, std::string::npos);
}

std::string ReadFileBytes(const std::string& path)
{
    std::string bytes;
    ReadFileBytes(path, bytes);
    return bytes;
}

std::string ReadFileStart(const std::string& path, std::size_t limit)
{
    std::string bytes;
    ReadInto(path, bytes, limit);
    return bytes;
}

void WriteFileBytes(const std::string& path, std::string_view bytes)
{
    const std::wstring target = WriteTarget(path, FullPath(path, WideFromUtf8(path)));
    if (IsDirectory(target))
        Fail("Cannot create", path, ERROR_ACCESS_DENIED);
    const DWORD existing_attributes = ::GetFileAttributesW(target.c_str());
    const bool replacing = existing_attributes != INVALID_FILE_ATTRIBUTES;
    // A device or a pipe is no file to replace.
    if (replacing) {
        if (const std::string reason = UnreadableFileReason(Utf8FromWide(target)); !reason.empty())
            throw FileError("Cannot create \"" + path + "\": " + reason);
    }

    std::wstring temporary;
    HANDLE handle = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < 100 && handle == INVALID_HANDLE_VALUE; ++attempt) {
        temporary = TemporaryNameBeside(target);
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
    // Replacing keeps what the old file carried beside its bytes: its attributes (hidden,
    // say) and its access list, the counterparts of a private file's mode; a read-only
    // file refuses, as a write into it would. The attributes are set here as well, for
    // the systems whose replace leaves them behind.
    constexpr DWORD kKeptAttributes =
        FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    if (replacing && (existing_attributes & kKeptAttributes) != 0)
        ::SetFileAttributesW(temporary.c_str(), existing_attributes & kKeptAttributes);
    const bool placed = replacing ? ::ReplaceFileW(target.c_str(), temporary.c_str(), nullptr,
                                                   REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr) != 0
                                  : ::MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH) != 0;
    if (!placed)
        give_up("Cannot create", ::GetLastError());
}

} // namespace vistafold::platform
