#include "automation/ComErrors.h"

#include "automation/Tessel_TLB.h"

#include <new>

namespace tessel {
namespace {

std::u16string Widen(const std::string& utf8)
{
    // Messages are UTF-8; anything that is not becomes one unit per byte.
    std::u16string wide;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        const int extra = lead < 0x80 ? 0 : (lead >> 5) == 0x6 ? 1 : (lead >> 4) == 0xE ? 2 : (lead >> 3) == 0x1E ? 3 : -1;
        char32_t c = extra <= 0 ? lead : lead & (0x3F >> extra);
        bool valid = extra >= 0 && i + static_cast<std::size_t>(extra) < utf8.size();
        for (int k = 1; valid && k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(utf8[i + static_cast<std::size_t>(k)]);
            valid = (next & 0xC0) == 0x80;
            c = (c << 6) | (next & 0x3F);
        }
        if (!valid) {
            wide += static_cast<char16_t>(lead);
            ++i;
            continue;
        }
        i += static_cast<std::size_t>(extra) + 1;
        if (c >= 0x10000) {
            c -= 0x10000;
            wide += static_cast<char16_t>(0xD800 + (c >> 10));
            wide += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else {
            wide += static_cast<char16_t>(c);
        }
    }
    return wide;
}

void SetDescription(const std::string& message)
{
    ICreateErrorInfo* create = nullptr;
    if (FAILED(CreateErrorInfo(&create)) || !create)
        return;
    std::u16string description = Widen(message);
    std::u16string source = u"Tessel.Vistafold";
    create->SetGUID(IID_IVistafold);
    create->SetSource(reinterpret_cast<LPOLESTR>(source.data()));
    create->SetDescription(reinterpret_cast<LPOLESTR>(description.data()));
    IErrorInfo* info = nullptr;
    if (SUCCEEDED(create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info))) && info) {
        SetErrorInfo(0, info);
        info->Release();
    }
    create->Release();
}

} // namespace

HRESULT ComResultOf(const std::function<void()>& body)
{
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
    if (have_error) {
        SetErrorInfo(0, error);
        error->Release();
    }
}

std::u16string FromBstr(BSTR text)
{
    if (!text)
        return {};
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
