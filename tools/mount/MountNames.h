#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vistafold::mount {

// Gallery names as file names in the mount, and back. A name stays as the phone spells
// it, in UTF-8, unless it cannot be a file name here; then '%' forms stand in:
//
//   '/'                                   %2F
//   the zero character                    %00
//   a surrogate without its partner       %uD800 ... %uDFFF
//   the whole name "." / ".."             %2E / %2E%2E
//   the empty name                        %
//   '%' where it would begin a form       %25   (before two of 0-9 A-F, before 'u' and
//       (or the whole name is "%")               four of them, or before '~')
//
// Every other '%' stays as it is ("100%.jpg"). A name that repeats exactly in its folder
// keeps it for the first object in the phone's order; each later one carries its object
// code, "%~" and the code in decimal, before the extension ("logo%~65551.bmp").
std::string HostName(std::u16string_view phone_name);
std::string HostNameOfRepeat(std::u16string_view phone_name, std::uint32_t code);

// The gallery name for a file name that a new object is to get, or nothing when HostName
// would not give back exactly this file name (a form of a repeat, "%2f", bytes that are
// not UTF-8): the new object could not be listed under the name it was made with.
std::optional<std::u16string> PhoneName(std::string_view host_name);

} // namespace vistafold::mount
