/*
 * Turns failures into the thread's COM error information and moves that information into
 * EXCEPINFO. ComResultOf clears the thread's record, runs the body and maps each exception type to
 * a code. SetDescription builds the error object, with the interface GUID and the source name,
 * from a UTF-8 message. FillExcepInfo reads the record back without taking it off the thread.
 * FromBstr and ToBstr convert between automation strings and UTF-16 text by length.
 */
#include "automation/ComErrors.h"

#include "automation/Tessel_TLB.h"
#include "platform/TextEncoding.h"

#include <new>

namespace tessel {
namespace {

// When creating the error object fails, the thread's record is left as it was. The
// function-try-block keeps a throwing conversion from escaping the noexcept.
void SetDescription(const std::string& message) noexcept
try {
    std::u16string description = vistafold::Utf8ToUtf16(message);
    std::u16string source = u"Tessel.Vistafold";
    ICreateErrorInfo* create = nullptr;
    if (FAILED(CreateErrorInfo(&create)) || !create)
        return;
    create->SetGUID(IID_IVistafold);
    create->SetSource(reinterpret_cast<LPOLESTR>(source.data()));
    create->SetDescription(reinterpret_cast<LPOLESTR>(description.data()));
    IErrorInfo* info = nullptr;
    if (SUCCEEDED(create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info))) && info) {
        SetErrorInfo(0, info);
        // SetErrorInfo keeps its own reference, so this one is released.
        info->Release();
    }
    create->Release();
} catch (...) {
    // No memory for the description: the code alone tells of the failure.
}

} // namespace

HRESULT ComResultOf(const std::function<void()>& body)
{
    // What the thread holds is an earlier call's; a host asks after this one.
    SetErrorInfo(0, nullptr);
    try {
        body();
        return S_OK;
    } catch (const ComError& e) {
        SetDescription(e.what());
        return e.Code();
    } catch (const std::bad_alloc&) {
        SetDescription("out of memory");
        return E_OUTOFMEMORY;
    } catch (const std::exception& e) {
        SetDescription(e.what());
        return E_UNEXPECTED;
    } catch (...) {
        SetDescription("unexpected failure in the control");
        return E_UNEXPECTED;
    }
}

void ExplainNo(const std::string& message)
{
    if (message.empty())
        SetErrorInfo(0, nullptr);
    else
        SetDescription(message);
}

void FillExcepInfo(HRESULT code, EXCEPINFO* info)
{
    IErrorInfo* error = nullptr;
    const bool have_error = GetErrorInfo(0, &error) == S_OK && error;
    if (info) {
        *info = EXCEPINFO{};
        info->scode = code;
        if (have_error) {
            error->GetSource(&info->bstrSource);
            error->GetDescription(&info->bstrDescription);
        }
    }
    // GetErrorInfo took the record off the thread. Setting it back keeps it there for a host that
    // asks after Invoke returns.
    if (have_error) {
        SetErrorInfo(0, error);
        error->Release();
    }
}

std::u16string FromBstr(BSTR text)
{
    if (!text)
        return {};
    // The length comes from SysStringLen, so embedded null characters are kept.
    return std::u16string(reinterpret_cast<const char16_t*>(text), SysStringLen(text));
}

BSTR ToBstr(const std::u16string& text)
{
    BSTR copy = SysAllocStringLen(reinterpret_cast<const OLECHAR*>(text.data()), static_cast<UINT>(text.size()));
    if (!copy)
        throw std::bad_alloc();
    return copy;
}

} // namespace tessel
