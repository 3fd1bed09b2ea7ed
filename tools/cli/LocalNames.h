#pragma once
#include <filesystem>
#include <set>
#include <string>
#include <string_view>

namespace vistafold::cli {

// A name that came from the phone, made into one safe file name of this computer: UTF-8,
// no separators or control characters, never empty, "." or "..", at most 255 bytes.
// Whatever the phone sends, a file written under it stays in its directory.
std::string SafeLocalName(std::u16string_view phone_name);

// `name`, or "name (2)", "name (3)", ... if `taken` already holds it; the result is added
// to `taken`. Two phone names that became the same local name must not overwrite each other.
std::string UniqueLocalName(const std::string& name, std::set<std::string>& taken);

// A phone name for a terminal: UTF-8 with control characters shown as '?', so that a
// name cannot move the cursor or change the terminal's state.
std::string DisplayName(std::u16string_view phone_name);

// Paths of this computer from and to the UTF-8 of the command line and the messages.
// A plain std::string would be taken in the system's code page on Windows.
std::filesystem::path PathFromUtf8(std::string_view utf8);
std::string Utf8FromPath(const std::filesystem::path& path);

} // namespace vistafold::cli
