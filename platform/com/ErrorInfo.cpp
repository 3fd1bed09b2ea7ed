// Error information: what a failed call says about its failure, kept per thread.
#include "ComApi.h"
#include "ComObject.h"

#include <new>
#include <string>

namespace {

using vistafold::com::ComObject;
using vistafold::com::Implements;

// One object is written through ICreateErrorInfo and read through IErrorInfo. Until something is
// set, the GUID is GUID_NULL, the texts are empty and the help context is 0.
class ErrorInfo final
    : public ComObject<Implements<IErrorInfo, IID_IErrorInfo>, Implements<ICreateErrorInfo, IID_ICreateErrorInfo>> {
public:
    HRESULT STDMETHODCALLTYPE GetGUID(GUID* guid) override
    {
        if (!guid)
            return E_INVALIDARG;
        *guid = guid_;
        return S_OK;
    }
    // Each call allocates a new string with the stored length, so any embedded zero characters are
    // kept.
    HRESULT STDMETHODCALLTYPE GetSource(BSTR* text) override { return Copy(source_, text); }
    HRESULT STDMETHODCALLTYPE GetDescription(BSTR* text) override { return Copy(description_, text); }
    HRESULT STDMETHODCALLTYPE GetHelpFile(BSTR* text) override { return Copy(help_file_, text); }
    HRESULT STDMETHODCALLTYPE GetHelpContext(DWORD* context) override
    {
        if (!context)
            return E_INVALIDARG;
        *context = help_context_;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE SetGUID(REFGUID guid) override
    {
        guid_ = guid;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetSource(LPOLESTR text) override { return Assign(source_, text); }
    HRESULT STDMETHODCALLTYPE SetDescription(LPOLESTR text) override { return Assign(description_, text); }
    HRESULT STDMETHODCALLTYPE SetHelpFile(LPOLESTR text) override { return Assign(help_file_, text); }
    HRESULT STDMETHODCALLTYPE SetHelpContext(DWORD context) override
    {
        help_context_ = context;
        return S_OK;
    }

private:
    ~ErrorInfo() override = default;

    static HRESULT Copy(const std::u16string& from, BSTR* to)
    {
        if (!to)
            return E_INVALIDARG;
        *to = SysAllocStringLen(from.data(), static_cast<UINT>(from.size()));
        return *to ? S_OK : E_OUTOFMEMORY;
    }
    static HRESULT Assign(std::u16string& to, LPCOLESTR from)
    {
        try {
            // A null text stores the empty string, so later reads give an empty text rather than
            // failing.
            to = from ? from : u"";
        } catch (...) {
            return E_OUTOFMEMORY;
        }
        return S_OK;
    }

    GUID guid_ = GUID_NULL;
    std::u16string source_, description_, help_file_;
    DWORD help_context_ = 0;
};

// The thread's current error information, released when the thread ends.
struct ThreadErrorInfo {
    // Holds one reference of its own, which SetErrorInfo replaces and GetErrorInfo hands over.
    IErrorInfo* info = nullptr;
    ~ThreadErrorInfo()
    {
        if (info)
            info->Release();
    }
};
thread_local ThreadErrorInfo current;

} // namespace

// Uses a nothrow allocation, so running out of memory gives E_OUTOFMEMORY and a null result rather
// than an exception.
COM_EXPORT HRESULT CreateErrorInfo(ICreateErrorInfo** pperrinfo)
{
    if (!pperrinfo)
        return E_INVALIDARG;
    *pperrinfo = new (std::nothrow) ErrorInfo;
    return *pperrinfo ? S_OK : E_OUTOFMEMORY;
}

// AddRef comes before Release, so setting the object that is already current never drops its count
// to zero in between. A null argument clears the thread's error.
COM_EXPORT HRESULT SetErrorInfo(ULONG, IErrorInfo* perrinfo)
{
    if (perrinfo)
        perrinfo->AddRef();
    if (current.info)
        current.info->Release();
    current.info = perrinfo;
    return S_OK;
}

// Hands the thread's reference to the caller and empties the slot, so a second call gives null and
// S_FALSE.
COM_EXPORT HRESULT GetErrorInfo(ULONG, IErrorInfo** pperrinfo)
{
    if (!pperrinfo)
        return E_INVALIDARG;
    *pperrinfo = current.info;
    current.info = nullptr;
    return *pperrinfo ? S_OK : S_FALSE;
}
