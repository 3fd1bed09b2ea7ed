#pragma once
// How failures leave the control: an exception that escapes a member becomes its COM code
// (E_UNEXPECTED unless it carries one of its own) and its message becomes the thread's
// error information, which Invoke hands on as EXCEPINFO.
#include "platform/Com.h"

#include <functional>
#include <stdexcept>
#include <string>

namespace tessel {

// An error that carries its own COM code.
class ComError : public std::runtime_error {
public:
    ComError(HRESULT code, const std::string& message) : std::runtime_error(message), code_(code) {}
    HRESULT Code() const { return code_; }

private:
    HRESULT code_;
};

// Runs `body`; S_OK when it returns. An exception becomes its code, with its message as
// the description of the thread's error information (source "Tessel.Vistafold"); when
// `body` returns, the thread holds no error information, an earlier call's included.
HRESULT ComResultOf(const std::function<void()>& body);

// Leaves `message` as the thread's error information of a call that succeeds with a "no"
// (an Open that found no phone), so that a host that asks learns why; an empty message
// leaves none. The call's own status stays S_OK.
void ExplainNo(const std::string& message);

// Moves the thread's error information into `info` (when not null) with `code` as its
// scode; the thread keeps it as well.
void FillExcepInfo(HRESULT code, EXCEPINFO* info);

// Text in and out of the automation strings. ToBstr throws std::bad_alloc when the
// string cannot be allocated; null is the empty string.
std::u16string FromBstr(BSTR text);
BSTR ToBstr(const std::u16string& text);

} // namespace tessel
