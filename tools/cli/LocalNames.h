#pragma once
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace vistafold::cli {

// Which names a system's file names may not be. Both hold on every system, so that the
// mapping can be tried for either anywhere.
enum class LocalNameRules {
    Posix,    // no '/', nor "." and ".."
    Windows,  // also no ':' (a drive or a stream), none of < > " | ? *, no trailing dot or
              // space, no device name (CON, NUL, COM1, LPT1, ... with or without an
              // extension), and names that differ only in case are the same file
};

// The rules of the system the tool runs on.
LocalNameRules ThisSystemNameRules();

// A name that came from the phone, made into one safe file name of this computer: UTF-8,
// no separators or control characters, never empty, "." or "..", at most 255 bytes, and
// nothing the rules forbid. Whatever the phone sends, a file written under it stays in
// its directory.
std::string SafeLocalName(std::u16string_view phone_name, LocalNameRules rules = ThisSystemNameRules());

// `name`, or "name (2)", "name (3)", ... if `taken` already holds it; the result is added
// to `taken`. Two phone names that became the same local name must not overwrite each
// other; under the Windows rules names that differ only in case count as the same.
std::string UniqueLocalName(const std::string& name, std::set<std::string>& taken,
                            LocalNameRules rules = ThisSystemNameRules());

// `directory` / `local_name`, for a name made by SafeLocalName; nullopt when the name is
// anything but one plain name in `directory` on this system, checked once more where
// the path is made.
std::optional<std::filesystem::path> PathInDirectory(const std::filesystem::path& directory,
                                                     const std::string& local_name);

// A phone name for a terminal: UTF-8 with control characters shown as '?', so that a
// name cannot move the cursor or change the terminal's state.
std::string DisplayName(std::u16string_view phone_name);

// Paths of this computer from and to the UTF-8 of the command line and the messages.
// A plain std::string would be taken in the system's code page on Windows.
std::filesystem::path PathFromUtf8(std::string_view utf8);
std::string Utf8FromPath(const std::filesystem::path& path);

} // namespace vistafold::cli
