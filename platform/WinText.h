#pragma once
// Text at the edge of the Windows system calls, for the *_win.cpp files only: the
// system takes UTF-16 names and gives its reasons as UTF-16 text.
#include <string>

namespace vistafold::platform {

// UTF-8 to UTF-16; invalid sequences become U+FFFD.
std::wstring WideFromUtf8(const std::string& text);
std::string Utf8FromWide(const std::wstring& text);
// The system's text for an error number, without the line end ("Access is denied.").
std::string SystemErrorText(unsigned long error);

} // namespace vistafold::platform
