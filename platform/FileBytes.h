#pragma once
#include "platform/Exception.h"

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

// Replaces `bytes` with the file's content. Throws FileError when the file cannot be
// opened or a read fails; after a failed read `bytes` holds what was read before it.
void ReadFileBytes(const std::string& path, std::string& bytes);
std::string ReadFileBytes(const std::string& path);

// Puts `bytes` in place of any file of that name, all or nothing: the bytes go to a
// fresh file beside it, which then takes the name. Throws FileError, and then neither
// the old file nor a partial new one is lost or left behind.
void WriteFileBytes(const std::string& path, std::string_view bytes);

} // namespace vistafold::platform
