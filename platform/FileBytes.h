#pragma once
#include "platform/Exception.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace vistafold::platform {

// A file that could not be opened, read, created or written. The message names the
// file and the system's reason.
class FileError : public Exception {
public:
    using Exception::Exception;
};

// True when `path` names an existing file that is not a directory.
bool FileExists(const std::string& path);

// Why `path` cannot be read as a file's bytes, for a message ("no such file", "not a
// regular file (a named pipe)", ...); empty when it names a regular file, through
// symbolic links. Opens nothing that could block. The readers below refuse the same.
std::string UnreadableFileReason(const std::string& path);

// Replaces `bytes` with the file's content. The file is opened without waiting for a
// writer or a device, and anything but a regular file (a folder, a named pipe, a device,
// a socket) is refused, so that outside input can never hang its reader. Throws
// FileError when the file cannot be opened or a read fails; after a failed read `bytes`
// holds what was read before it.
void ReadFileBytes(const std::string& path, std::string& bytes);
std::string ReadFileBytes(const std::string& path);
// The same for at most the first `limit` bytes.
std::string ReadFileStart(const std::string& path, std::size_t limit);

// Puts `bytes` in place of any file of that name, all or nothing: the bytes go to a
// fresh file beside it, which then takes the name. A file that is replaced keeps its
// permissions (without set-user and set-group bits, as a write into it would drop them);
// a new one gets the usual ones for the user. A symbolic link is written through, as
// copy tools do: the file it names is replaced, in its own folder, and the link stays;
// a link to nothing is refused, so that a link planted in the target folder cannot
// make the write create a file elsewhere. A device, a named pipe or a socket of that name
// is refused, never replaced. Throws FileError, and then neither the old file nor a
// partial new one is lost or left behind.
void WriteFileBytes(const std::string& path, std::string_view bytes);

} // namespace vistafold::platform
